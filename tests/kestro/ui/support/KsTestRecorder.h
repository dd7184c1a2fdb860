#pragma once

#include "record/KsRecorder.h"

#include <atomic>
#include <stdexcept>
#include <string>

// A recorder that writes nothing: it keeps the folder it was started in and
// the size and time the test sets, and counts its instances: those alive
// and all it ever created.
class KsTestRecorder : public KestroRecord::KsRecorder
{
public:
    KsTestRecorder()
        : mAliveAtCreation(sAlive)
        , mSerial(++sCreated)
    {
        ++sAlive;
    }
    ~KsTestRecorder() override { --sAlive; }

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
};
