// Fuzzes the reading of an FTP control connection: the bytes are the
// server's reply stream, split into replies by the reply reader, and every
// reply goes through the PASV and SIZE reply parsers as the engine applies
// them.
#include "connection/FtpReplyParser.h"
#include "connection/FtpReplyReader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    using KestroConnection::FtpReplyParser;
    using KestroConnection::FtpReplyReader;

    const char* data = reinterpret_cast<const char*>(aData);
    // The first byte picks the size of the pieces the socket delivers.
    const size_t piece = aSize > 0 ? static_cast<size_t>(aData[0] % 64) + 1 : 1;
    FtpReplyReader reader;
    size_t position = 0;
    while (position < aSize) {
        const size_t length = piece < aSize - position ? piece : aSize - position;
        const size_t taken = reader.Feed(data + position, length);
        if (taken > length || reader.Text().size() > FtpReplyReader::MAX_LINE_LENGTH) {
            std::abort();
        }
        position += taken;
        if (reader.Complete()) {
            const std::string& text = reader.Text();
            std::array<uint8_t, 4> host{};
            uint16_t port = 0;
            FtpReplyParser::ParsePassive(text, host, port);
            int64_t size = 0;
            if (FtpReplyParser::ParseSize(text, size) && size < 0) {
                std::abort();
            }
            std::string word;
            FtpReplyParser::ParseQuoted(text, word);
            FtpReplyParser::ParseFirstWord(text, word);
            FtpReplyParser::ParseAfterCode(text, word);
            reader.Reset();
        } else if (taken == 0) {
            std::abort();
        }
    }
    return 0;
}
