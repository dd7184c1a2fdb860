#pragma once

#include <cstddef>
#include <string>

namespace KestroConnection {

// Splits the byte stream of an FTP control connection into replies.
//
// Bytes are fed in pieces as they arrive; the reader takes bytes up to the end
// of one complete reply and leaves the rest to the caller for the next one.
// Each line is read to its LF; CRLF becomes LF. Only the first
// MAX_LINE_LENGTH characters of a line are kept (with its LF when it fits),
// the rest of a longer line is read and dropped. A first line whose fourth
// character is '-' opens a multi-line reply, which ends with the first line
// that begins with the same three characters followed by a blank.
//
// The reply text is the last line read, as a 256-byte reply buffer of the
// protocol engine holds it.
class FtpReplyReader
{
public:
    // Characters of a line that are kept (the reply buffer's 256 bytes less
    // its terminator).
    static constexpr size_t MAX_LINE_LENGTH = 255;

    // Takes bytes until the current reply is complete or the input ends and
    // returns how many were taken. Once Complete() is true nothing more is
    // taken until Reset().
    size_t Feed(const char* aData, size_t aLength);

    // True once a whole reply has been read.
    bool Complete() const { return mComplete; }

    // The last line read (the whole reply's last line once Complete()).
    const std::string& Text() const { return mText; }

    // Starts a new reply.
    void Reset();

private:
    void EndLine();

    std::string mLine;
    std::string mText;
    std::string mMultiLineCode;
    bool mInMultiLine = false;
    bool mComplete = false;
    // The current line got longer than MAX_LINE_LENGTH.
    bool mCut = false;
};

} // namespace KestroConnection
