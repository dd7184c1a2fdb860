#pragma once

#include <string>

namespace KestroDevice {

// The control of short-waveform capture to file that the private engine
// sensors offer beside their service interface.
class KsPrvISensorTryvo
{
public:
    virtual ~KsPrvISensorTryvo() = default;

    // The folder of the next captures; a folder that does not exist is
    // refused at once (the previous one stays).
    virtual void SetShortWaveformRecordPath(const std::string& aPath) = 0;
    // std::runtime_error "Short waveform builder not initialized" before the
    // sensor has built its frame configuration (connection).
    virtual void StartShortWaveformRecording() = 0;
    virtual void StopShortWaveformRecording() = 0;
};

} // namespace KestroDevice
