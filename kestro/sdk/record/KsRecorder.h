#pragma once

#include "record/KsRecordStrategy.h"

#include <cstdint>
#include <memory>
#include <string>

namespace KestroRecord {

// Writes the frames of one sensor to record files. Concrete recorders come
// with the sensor plugins; the sensor model drives them. Destroying a
// recorder ends the recording and closes its file.
class KsRecorder
{
public:
    KsRecorder() = default;
    virtual ~KsRecorder();

    KsRecorder(const KsRecorder&) = delete;
    KsRecorder& operator=(const KsRecorder&) = delete;

    // Starts a new record file in the folder; the text is informative.
    virtual std::string StartRecording(const std::string& aFolder) = 0;
    virtual void StopRecording() = 0;
    // Bytes written so far.
    virtual uint64_t GetRecordSize() const = 0;
    // Milliseconds since the recording started.
    virtual uint64_t GetRecordTime() const = 0;

    // Asked once per recorded frame when set.
    std::unique_ptr<KsRecordStrategy> mStrategy;
};

} // namespace KestroRecord
