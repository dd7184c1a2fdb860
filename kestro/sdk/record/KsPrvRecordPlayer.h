#pragma once

#include "record/KsRecordPlayer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace KestroConnection {
class KsPrvResultTraces;
}

namespace KestroRecord {

// The record player of the private sensor layer: binary records (.txl,
// KsPrvTxlRecordReader) and JSON-line records (.kjr, KsPrvKjrRecordReader),
// with the sensor's trace providers of types 0 to 3 (null where the sensor
// has none, or when it lacks the private interface).
class KsPrvRecordPlayer : public KsRecordPlayer
{
public:
    // Extensions "txl" and "kjr" (any case); any other: std::logic_error
    // "Could not create record player from that file extension.".
    explicit KsPrvRecordPlayer(const std::string& aPath);
    ~KsPrvRecordPlayer() override;

    // Types 0 to 3; any other: std::logic_error "Trace type not handled".
    KestroConnection::KsPrvResultTraces* GetTraceProvider(unsigned aTraceType) const;

    // The sensor type id stored in the file: .txl and .kjr files are read
    // (their errors pass on); any other extension gives 0 and opens nothing.
    static uint32_t GetRecordSensorTypeId(const std::string& aPath);

protected:
    // Plays the given reader (tests hand in readers with their own sensor).
    explicit KsPrvRecordPlayer(std::unique_ptr<KsRecordReader> aReader);

private:
    void InitTraces();

    std::array<KestroConnection::KsPrvResultTraces*, 4> mTraces{};
};

} // namespace KestroRecord
