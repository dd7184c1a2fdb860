#pragma once

#include "TxmFrameRecorder.h"

#include <memory>

namespace KestroPrivate::TxTxlFileFormat {
class TxPrvTxlFileWriter;
}

// Writes binary record files (.txl): the record header 0x1100 with every
// sensor property, one frame section 0x15A0 per frame with its echoes
// (0x1800) and states (0x1A00), each with a persistence time stamp 0x1A11,
// and a top-level properties section 0x1101 whenever configuration
// properties changed.
class TxmTxlRecorder : public TxmFrameRecorder
{
public:
    // The record signature of the engine demonstration board.
    static constexpr uint32_t sSignature = 0x12;

    TxmTxlRecorder(KestroDevice::KsSensor& aSensor, std::string aSensorName);
    ~TxmTxlRecorder() override;

protected:
    void OpenFile(const std::string& aPath) override;
    void WriteHeader(const std::vector<PropertyCopy>& aProperties) override;
    void WriteProperties(const std::vector<PropertyCopy>& aChanged) override;
    void WriteFrame(const Frame& aFrame) override;
    void CloseFile() override;

private:
    void WritePropertySection(const std::vector<PropertyCopy>& aProperties);
    void WriteTimestamp(uint64_t aElapsedUs);

    std::unique_ptr<KestroPrivate::TxTxlFileFormat::TxPrvTxlFileWriter> mWriter;
};
