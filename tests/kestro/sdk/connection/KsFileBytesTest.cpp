#include "connection/KsFileBytes.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace KestroConnection;

TEST(KsFileBytesTest, ReadsWholeFileOrNothing)
{
    KestroTest::TempDir dir;
    const std::vector<uint8_t> content = {0, 1, 2, 0xFF, '\n', '\r', 0x1A};
    {
        std::ofstream out(dir.File("data.bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    std::ofstream(dir.File("empty.bin")).close();

    EXPECT_EQ(TxReadFileBytes(dir.File("data.bin").string()), content);
    EXPECT_TRUE(TxReadFileBytes(dir.File("empty.bin").string()).empty());
    EXPECT_TRUE(TxReadFileBytes(dir.File("missing.bin").string()).empty());
    EXPECT_TRUE(TxReadFileBytes(dir.Path().string()).empty());
}
