// Fuzzes the typed binary document reader (record, configuration and
// firmware files) with arbitrary file contents: the whole document is walked
// and every element read.
#include "core/TxPrvTxlFileReader.h"

#include "FuzzScratchFile.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

void Walk(KestroPrivate::TxTxlFileFormat::TxPrvTxlFileReader& aReader, size_t aSize)
{
    // Every step consumes a header of 16 bytes or ends a section that holds
    // one, so a walk that takes more steps than this does not end.
    const size_t limit = 4 * (aSize / 16) + 16;
    std::vector<uint8_t> values;
    // Two ends of a main section in a row: the last one has been read.
    int mainEnds = 0;
    for (size_t step = 0; step < limit; ++step) {
        if (!aReader.NextElement()) {
            if (!aReader.IsInNestedSection() && ++mainEnds == 2) {
                return;
            }
            continue;
        }
        mainEnds = 0;
        const uint32_t unitSize = aReader.GetUnitSize();
        const uint32_t count = aReader.GetCount();
        const uint64_t length = uint64_t{unitSize} * count;
        if (length > aSize) {
            // More than the file holds (a section whose count is not 1):
            // reading it must be refused before anything is copied.
            try {
                aReader.ReadElementValues(nullptr, unitSize, count, unitSize);
            } catch (const std::logic_error&) {
                continue;
            }
            __builtin_trap();
        }
        values.resize(static_cast<size_t>(length));
        aReader.ReadElementValues(values.data(), unitSize, count, unitSize);
        if (unitSize == 1) {
            if (aReader.ReadElementText().size() != count) {
                __builtin_trap();
            }
        } else if (count == 1 && unitSize == 8) {
            (void)aReader.ReadElementValue<uint64_t>();
        } else if (count > 0 && unitSize == 4) {
            // Values spread into every other slot.
            std::vector<uint32_t> spread(2 * size_t{count});
            aReader.ReadElementValues(spread.data(), 4, count, 8);
        }
    }
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static KestroFuzz::FuzzScratchFile file(".txl");
    if (!file.Write(aData, aSize)) {
        return 0;
    }
    try {
        KestroPrivate::TxTxlFileFormat::TxPrvTxlFileReader reader(file.Path(), 0);
        Walk(reader, aSize);
    } catch (const std::exception&) {
    }
    return 0;
}
