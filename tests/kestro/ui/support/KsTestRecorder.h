#pragma once

#include "record/KsRecorder.h"

#include <atomic>
#include <stdexcept>
#include <string>

// A recorder that writes nothing: it keeps the folder it was started in and
// the size and time the test sets, and counts its instances.
class KsTestRecorder : public KestroRecord::KsRecorder
{
public:
    KsTestRecorder() { ++sAlive; }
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

    static inline int sAlive = 0;
    static inline bool sFailStart = false;
};
