/*
 * Tests FtpReplyReader, which takes control-stream bytes until one whole reply is in and reports
 * how many it consumed. It also tests FtpReplyParser, which pulls values out of a reply's text.
 * Text() keeps each line with its CR removed and its LF kept. A reply opened by a code and a
 * hyphen ends only at a line with the same code and a blank, and Text() then holds just that line.
 * A complete reader takes no more bytes until Reset, and the parser tests preset their outputs to
 * sentinels to show a failed parse leaves them alone.
 */
#include "connection/FtpReplyParser.h"
#include "connection/FtpReplyReader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using KestroConnection::FtpReplyParser;
using KestroConnection::FtpReplyReader;

namespace {

struct ReplyCase
{
    const char* mName;
    std::string mStream;
    bool mComplete;
    // Expected Text(); it is compared only when mComplete is true.
    std::string mText;
    // Bytes of the stream that belong to the reply.
    size_t mTaken;
};

// Feeds the stream in pieces of aPiece bytes.
FtpReplyReader FeedInPieces(const std::string& aStream, size_t aPiece, size_t& aTaken)
{
    FtpReplyReader reader;
    aTaken = 0;
    // The loop stops as soon as the reader reports a whole reply, so the bytes of the next reply
    // stay unconsumed, as mTaken expects.
    while (aTaken < aStream.size() && !reader.Complete()) {
        const size_t length = std::min(aPiece, aStream.size() - aTaken);
        // Feed returns how many bytes it took, which can be fewer than length when the reply ends
        // inside the piece. With 1024-byte pieces, the "stops after the reply" case takes 13 of
        // its 28 bytes.
        aTaken += reader.Feed(aStream.data() + aTaken, length);
        // With aPiece 0 no byte is ever offered, so without this break the loop would never end.
        if (length == 0) {
            break;
        }
    }
    return reader;
}

} // namespace

TEST(FtpReplyReaderTest, SplitsTheControlStreamIntoReplies)
{
    // "500 " plus 400 characters makes 404, which the reader cuts to the first 255 with no LF. All
    // 406 bytes, CRLF included, are still consumed.
    const std::string longText(400, 'x');
    // The 230 case takes 11, 17 and 9 bytes for its three lines, 37 in all. An incomplete line is
    // consumed whole, 7 of 7. A line of 254 characters plus its LF makes exactly 255 and keeps the
    // LF. A 211 line with a hyphen continues the reply.
    const ReplyCase cases[] = {
        {"one line", "220 Ready\r\n", true, "220 Ready\n", 11},
        {"bare LF", "220 Ready\n", true, "220 Ready\n", 10},
        {"stops after the reply", "331 User ok\r\n230 Logged in\r\n", true, "331 User ok\n", 13},
        {"multi-line 150", "150-Opening\r\n more text\r\n150 Opening done\r\n226 Done\r\n", true, "150 Opening done\n",
         43},
        {"multi-line ignores other codes", "230-Hello\r\n220 not the end\r\n230 End\r\n", true, "230 End\n", 37},
        {"code without blank does not end", "211-Features\r\n211-more\r\n211 End\r\n", true, "211 End\n", 33},
        {"incomplete line", "220 Rea", false, "", 7},
        {"incomplete multi-line", "150-Opening\r\n", false, "150-Opening\n", 13},
        {"overlong line is cut", "500 " + longText + "\r\n", true, ("500 " + longText).substr(0, 255), 406},
        {"overlong line, then the next", "123-" + longText + "\r\n123 ok\r\n", true, "123 ok\n", 414},
        {"line of exactly 254 characters keeps its LF", std::string(254, '2') + "\r\n", true,
         std::string(254, '2') + "\n", 256},
        {"short line", "2\r\n", true, "2\n", 3},
        {"empty line", "\r\n", true, "\n", 2},
    };
    for (const auto& c : cases) {
        // Pieces of 1 and 7 bytes split codes and CRLF pairs at different points, and 1024 hands
        // over the whole stream; every case must give the same result for each.
        for (const size_t piece : {size_t{1}, size_t{7}, size_t{1024}}) {
            size_t taken = 0;
            const FtpReplyReader reader = FeedInPieces(c.mStream, piece, taken);
            EXPECT_EQ(reader.Complete(), c.mComplete) << c.mName << " piece " << piece;
            if (c.mComplete) {
                EXPECT_EQ(reader.Text(), c.mText) << c.mName << " piece " << piece;
            }
            EXPECT_EQ(taken, c.mTaken) << c.mName << " piece " << piece;
            // The length cap holds for complete and incomplete readers alike.
            EXPECT_LE(reader.Text().size(), FtpReplyReader::MAX_LINE_LENGTH) << c.mName;
        }
    }
}

TEST(FtpReplyReaderTest, ResetStartsTheNextReply)
{
    const std::string stream = "331 User ok\r\n230 Logged in\r\n";
    FtpReplyReader reader;
    size_t taken = reader.Feed(stream.data(), stream.size());
    ASSERT_TRUE(reader.Complete());
    // A complete reader refuses further bytes until Reset.
    EXPECT_EQ(reader.Feed(stream.data() + taken, stream.size() - taken), 0u);
    reader.Reset();
    taken += reader.Feed(stream.data() + taken, stream.size() - taken);
    EXPECT_TRUE(reader.Complete());
    // Reset drops the previous reply, so Text() holds only the second one.
    EXPECT_EQ(reader.Text(), "230 Logged in\n");
    EXPECT_EQ(taken, stream.size());
}

// ParsePassive reads six numbers in parentheses: four for the host, then the port as high byte
// times 256 plus low byte, so 4,1 gives 1025 and 255,255 gives 65535. Blanks after commas, a
// trailing period and numbers before the parentheses are accepted. Values above 255, five numbers,
// a sign, overflow, letters or missing parentheses fail.
TEST(FtpReplyParserTest, PassiveReplies)
{
    struct Case
    {
        const char* mReply;
        bool mValid;
        std::array<uint8_t, 4> mHost;
        uint16_t mPort;
    };
    const Case cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,4,1)\n", true, {127, 0, 0, 1}, 1025},
        {"227 Entering Passive Mode (10, 1, 2, 3, 255, 255).\n", true, {10, 1, 2, 3}, 65535},
        {"227 =127,0,0,1,0,21 (192,168,0,7,0,21)\n", true, {192, 168, 0, 7}, 21},
        {"227 Entering Passive Mode (127,0,0,1,300,1)\n", false, {}, 0},
        {"227 Entering Passive Mode (256,0,0,1,4,1)\n", false, {}, 0},
        {"227 Entering Passive Mode (127,0,0,1,4)\n", false, {}, 0},
        {"227 Entering Passive Mode (127,0,0,1,4,-1)\n", false, {}, 0},
        {"227 Entering Passive Mode (127,0,0,1,4,99999999999999999999)\n", false, {}, 0},
        {"227 Entering Passive Mode 127,0,0,1,4,1\n", false, {}, 0},
        {"227 Entering Passive Mode (a,b,c,d,e,f)\n", false, {}, 0},
        {"", false, {}, 0},
    };
    for (const auto& c : cases) {
        // Sentinel outputs; on failure only port is checked to be untouched.
        std::array<uint8_t, 4> host{9, 9, 9, 9};
        uint16_t port = 7;
        EXPECT_EQ(FtpReplyParser::ParsePassive(c.mReply, host, port), c.mValid) << c.mReply;
        if (c.mValid) {
            EXPECT_EQ(host, c.mHost) << c.mReply;
            EXPECT_EQ(port, c.mPort) << c.mReply;
        } else {
            EXPECT_EQ(port, 7) << c.mReply;
        }
    }
}

// ParseSize accepts a plain decimal after the code up to INT64_MAX. It fails one above that, on a
// sign, on trailing letters and when the number is missing.
TEST(FtpReplyParserTest, SizeReplies)
{
    struct Case
    {
        const char* mReply;
        bool mValid;
        int64_t mSize;
    };
    const Case cases[] = {
        {"213 250\n", true, 250},
        {"213 0\n", true, 0},
        {"213 3145728\r\n", true, 3145728},
        {"213 9223372036854775807\n", true, INT64_MAX},
        {"213 9223372036854775808\n", false, 0},
        {"213 -5\n", false, 0},
        {"213 abc\n", false, 0},
        {"213 12abc\n", false, 0},
        {"213\n", false, 0},
        {"213 \n", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        // -42 is no valid size, so finding it afterwards shows that a failed parse wrote nothing.
        int64_t size = -42;
        EXPECT_EQ(FtpReplyParser::ParseSize(c.mReply, size), c.mValid) << c.mReply;
        EXPECT_EQ(size, c.mValid ? c.mSize : -42) << c.mReply;
    }
}

// ParseQuoted needs both quotes and gives what lies between them. ParseFirstWord gives the word
// after the code. ParseAfterCode gives the rest of the line without its CRLF.
TEST(FtpReplyParserTest, TextReplies)
{
    std::string text;
    EXPECT_TRUE(FtpReplyParser::ParseQuoted("257 \"/logs\" is current\n", text));
    EXPECT_EQ(text, "/logs");
    EXPECT_FALSE(FtpReplyParser::ParseQuoted("257 \"/logs is current\n", text));
    EXPECT_TRUE(FtpReplyParser::ParseFirstWord("215 UNIX Type: L8\n", text));
    EXPECT_EQ(text, "UNIX");
    EXPECT_FALSE(FtpReplyParser::ParseFirstWord("215\n", text));
    EXPECT_TRUE(FtpReplyParser::ParseAfterCode("213 20240102030405\r\n", text));
    EXPECT_EQ(text, "20240102030405");
}
