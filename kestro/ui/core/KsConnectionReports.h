#pragma once

#include "core/KsObject.h"

#include <exception>
#include <mutex>
#include <vector>

namespace KestroDevice {
class KsSensor;
}

// What a sensor's trace providers report with their exception signal while
// the sensor connects, written to the Error Log once the connection stands.
// Connecting builds the sensor's streams (a waveform stream that cannot be
// set up for the sensor's configuration, a capture folder that went away),
// and no model exists yet to hear those reports. Lives in the GUI thread
// around KsSensor::Connect; reports may arrive from any thread.
class KsConnectionReports : public KestroCore::KsObject
{
public:
    // Listens to the trace providers of aSensor's private interface (none
    // for a sensor without one).
    explicit KsConnectionReports(KestroDevice::KsSensor& aSensor);
    // Stops listening; what was not logged is dropped.
    ~KsConnectionReports() override;

    KsConnectionReports(const KsConnectionReports&) = delete;
    KsConnectionReports& operator=(const KsConnectionReports&) = delete;

    void Callback(KestroCore::KsObject* aSender, SIGNALS aSignal, void* aExtraData) override;

    // Writes each report received so far to the Error Log, in the order
    // they came, and forgets them.
    void Log();

private:
    std::vector<const KestroCore::KsObject*> mSources;
    std::mutex mMutex;
    std::vector<std::exception_ptr> mReports;
};
