#pragma once

#include "core/KsObject.h"
#include "record/KsRecorder.h"

#include <atomic>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

// A recorder that writes nothing: it keeps the folder it was started in and
// the size and time the test sets, and counts its instances: those alive
// and all it ever created. Like a recorder writing on its own thread, it
// reports a failure with its exception signal from another thread
// (ReportFailure).
class KsTestRecorder : public KestroRecord::KsRecorder, public KestroCore::KsObject
{
public:
    // Emits EXCEPTION with a std::runtime_error of the text from a thread of
    // its own, and returns once that thread has ended.
    void ReportFailure(const std::string& aText)
    {
        std::thread writer([this, aText] {
            std::exception_ptr failure = std::make_exception_ptr(std::runtime_error(aText));
            EmitSignal(EXCEPTION, &failure);
        });
        writer.join();
    }

    KsTestRecorder()
        : mAliveAtCreation(sAlive)
        , mSerial(++sCreated)
    {
        ++sAlive;
    }
    // A recorder that fails while it ends (sFailureOnStop set) reports it
    // before it is gone.
    ~KsTestRecorder() override
    {
        if (!sFailureOnStop.empty())
            ReportFailure(sFailureOnStop);
        --sAlive;
    }

    std::string StartRecording(const std::string& aFolder) override
    {
        if (sFailStart) {
            throw std::runtime_error("Recorder refused to start");
        }
        mFolder = aFolder;
        ++mStarts;
        return aFolder;
    }
    void StopRecording() override { ++mStops; }
    uint64_t GetRecordSize() const override { return mSize; }
    uint64_t GetRecordTime() const override { return mTime; }

    std::string mFolder;
    int mStarts = 0;
    int mStops = 0;
    std::atomic<uint64_t> mSize{0};
    std::atomic<uint64_t> mTime{0};

    // Recorders alive when this one was created (a replaced recorder
    // counts while its successor is built).
    const int mAliveAtCreation;
    // 1 for the first recorder of the process, then one more for each:
    // unlike an address, never given to another recorder.
    const int mSerial;

    static inline int sAlive = 0;
    static inline int sCreated = 0;
    static inline bool sFailStart = false;
    // The failure each recorder reports when it is destroyed; empty: none.
    static inline std::string sFailureOnStop;
};
