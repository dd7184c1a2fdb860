#pragma once

#include "TxmFrameRecorder.h"

#include <string>

// Writes JSON-line record files (.kjr): a header line ("prot_version" 1,
// "devicetype", "protocol", "timestamp"), a line with the start values of
// every sensor property, one line per frame beginning with {"frame" and a
// property line whenever configuration properties changed.
class TxmKjrRecorder : public TxmFrameRecorder
{
public:
    static constexpr uint32_t sDeviceType = 21;
    // Ethernet.
    static constexpr uint32_t sProtocolKind = 6;

    TxmKjrRecorder(KestroDevice::KsSensor& aSensor, std::string aSensorName);
    ~TxmKjrRecorder() override;

    // The text of a frame line (with its line feed), as the recorder writes it.
    static std::string FrameLine(const Frame& aFrame);
    // The text of a property line.
    static std::string PropertiesLine(const std::vector<PropertyCopy>& aProperties);
    // A value that, multiplied by the scale and truncated toward zero, gives
    // the raw value back.
    static double Scaled(int64_t aRaw, uint32_t aScale);

protected:
    void OpenFile(const std::string& aPath) override;
    void WriteHeader(const std::vector<PropertyCopy>& aProperties) override;
    void WriteProperties(const std::vector<PropertyCopy>& aChanged) override;
    void WriteFrame(const Frame& aFrame) override;
    void CloseFile() override;

private:
    // Writes a whole line (through KestroCore::KsFileWriteHooks); a refused
    // write cuts the file back to its last whole line and throws
    // std::system_error with the system's reason, or
    // KestroCore::KsCutBackFailure when the file refuses the cut too.
    void WriteLine(const std::string& aLine);

    int mFile = -1;
    // Bytes of the whole lines written.
    uint64_t mWhole = 0;
};
