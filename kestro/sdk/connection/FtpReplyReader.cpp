/*
 * Feed gathers the current line in mLine and calls EndLine at every LF. EndLine stores the line as
 * mText and decides whether the reply is complete. Reset must run before the next reply.
 */
#include "connection/FtpReplyReader.h"

namespace KestroConnection {

void FtpReplyReader::Reset()
{
    mLine.clear();
    mText.clear();
    mMultiLineCode.clear();
    mInMultiLine = false;
    mComplete = false;
    mCut = false;
}

size_t FtpReplyReader::Feed(const char* aData, size_t aLength)
{
    size_t taken = 0;
    while (taken < aLength && !mComplete) {
        const char c = aData[taken++];
        if (c == '\n') {
            EndLine();
            continue;
        }
        if (mLine.size() < MAX_LINE_LENGTH) {
            mLine.push_back(c);
        } else {
            mCut = true;
        }
    }
    return taken;
}

void FtpReplyReader::EndLine()
{
    // In a cut line the last kept character is not the line end, so a CR there stays.
    if (!mCut && !mLine.empty() && mLine.back() == '\r') {
        mLine.pop_back();
    }
    if (mLine.size() < MAX_LINE_LENGTH) {
        mLine.push_back('\n');
    }
    mText = mLine;
    mLine.clear();
    mCut = false;

    if (!mInMultiLine) {
        if (mText.size() >= 4 && mText[3] == '-') {
            mInMultiLine = true;
            mMultiLineCode = mText.substr(0, 3) + " ";
        } else {
            mComplete = true;
        }
        return;
    }
    // For a reply opened by "211-", the reply ends at a line starting "211 ".
    if (mText.compare(0, 4, mMultiLineCode) == 0) {
        mComplete = true;
    }
}

} // namespace KestroConnection
