// Fuzzes the record player over binary (.txl) record files of any content.
#include "FuzzRecordPlayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize)
{
    static KestroFuzz::FuzzScratchFile file(".txl");
    return KestroFuzz::DriveRecordPlayer(file, aData, aSize);
}
