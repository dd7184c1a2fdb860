/*
 * Collects exception reports from a sensor's result-trace providers and logs them later. The
 * constructor subscribes to the EXCEPTION signal of each distinct provider of the three trace
 * kinds. Callback stores copies of the reported exception pointers under a mutex. Log drains them
 * on the caller's thread, and the destructor unsubscribes from the same providers.
 */
#include "ui/core/KsConnectionReports.h"

#include "device/KsSensor.h"
#include "private/KsPrvResultTraces.h"
#include "private/KsPrvSensor.h"

#include "errorlog/TxErrorLogForm.h"

#include <QString>

#include <algorithm>

namespace {

// The trace kinds of the private interface: raw, filtered and the engines'
// short waveforms.
constexpr int sTraceTypes[] = {KestroDevice::KsPrvSensor::TRACE_RAW, KestroDevice::KsPrvSensor::TRACE_FILTERED, 4};

} // namespace

KsConnectionReports::KsConnectionReports(KestroDevice::KsSensor& aSensor)
{
    auto* prv = dynamic_cast<KestroDevice::KsPrvSensor*>(&aSensor);
    if (prv == nullptr)
        return;
    for (int type : sTraceTypes) {
        const KestroCore::KsObject* traces = prv->GetResultTraces(type);
        // One provider may serve several kinds; subscribing once keeps each report from being
        // stored twice.
        if (traces == nullptr || std::find(mSources.begin(), mSources.end(), traces) != mSources.end())
            continue;
        traces->ConnectSignal(this, EXCEPTION);
        mSources.push_back(traces);
    }
}

KsConnectionReports::~KsConnectionReports()
{
    for (const KestroCore::KsObject* source : mSources)
        source->DisconnectSignal(this, EXCEPTION);
}

void KsConnectionReports::Callback(KestroCore::KsObject* /*aSender*/, SIGNALS aSignal, void* aExtraData)
{
    if (aSignal != EXCEPTION || aExtraData == nullptr)
        return;
    const std::lock_guard<std::mutex> lock(mMutex);
    mReports.push_back(*static_cast<const std::exception_ptr*>(aExtraData));
}

void KsConnectionReports::Log()
{
    std::vector<std::exception_ptr> reports;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        // Swapping under the lock and logging after it keeps callbacks from other threads blocked
        // only for the swap.
        reports.swap(mReports);
    }
    for (const std::exception_ptr& report : reports) {
        try {
            std::rethrow_exception(report);
        } catch (const std::exception& e) {
            TxErrorLogForm::LogError(e, QString());
        } catch (...) {
            // The sensor-access layer reports std::exception only.
        }
    }
}
