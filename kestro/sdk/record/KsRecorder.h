#pragma once

#include "record/KsRecordStrategy.h"

#include <cstdint>
#include <memory>
#include <string>

namespace KestroRecord {

// Writes the frames of one sensor to record files. Concrete recorders come
// with the sensor plugins; the sensor model drives them. Destroying a
// recorder ends the recording and closes its file.
//
// A recorder that writes on a thread of its own and is also a
// KestroCore::KsObject reports a write its file refused with its EXCEPTION
// signal, from that thread: it has then stopped writing and closed the file
// readable up to its last whole frame, and the exception's text names the
// file and the reason ("<path>: No space left on device"). The sensor model
// stops such a recording and tells the operator.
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
