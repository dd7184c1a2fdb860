/*
 * Checks that TxReadFileBytes returns a file's bytes unchanged, that an empty file gives an empty
 * vector, and that a path it cannot open as a file throws TxException with a not-found message.
 */
#include "connection/KsFileBytes.h"

#include "ExceptionText.h"
#include "TempDir.h"

#include "connection/TxException.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace KestroConnection;

TEST(KsFileBytesTest, ReadsWholeFile)
{
    KestroTest::TempDir dir;
    // The bytes include zero, 0xFF, CR, LF and 0x1A, so any text-mode translation or early stop on
    // one of them would change the result.
    const std::vector<uint8_t> content = {0, 1, 2, 0xFF, '\n', '\r', 0x1A};
    {
        std::ofstream out(dir.File("data.bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    std::ofstream(dir.File("empty.bin")).close();

    EXPECT_EQ(TxReadFileBytes(dir.File("data.bin").string()), content);
    EXPECT_TRUE(TxReadFileBytes(dir.File("empty.bin").string()).empty());
}

TEST(KsFileBytesTest, FileThatDoesNotOpenIsNotFound)
{
    KestroTest::TempDir dir;
    const std::string missing = dir.File("missing.bin").string();
    const std::string folder = dir.Path().string();
    EXPECT_EQ(KestroTest::MessageOf([&] { TxReadFileBytes(missing); }), "File " + missing + " not found.");
    // The folder exists, yet it is expected to give the same not-found message as a missing file.
    EXPECT_EQ(KestroTest::MessageOf([&] { TxReadFileBytes(folder); }), "File " + folder + " not found.");
    EXPECT_THROW(TxReadFileBytes(missing), KestroException::TxException);
}
