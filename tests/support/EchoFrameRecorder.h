#pragma once

#include "ResultFrameRecorder.h"
#include "core/KsEcho.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace KestroConnection {
class KsResultEchoes;
}

namespace KestroTest {

struct EchoFrame : StreamFrameFields
{
    std::vector<KestroConnection::KsEcho> mEchoes;
    std::optional<uint64_t> mTotal;       // 0x1794
    std::optional<uint64_t> mFrameConfig; // 0x700100
    std::vector<uint16_t> mNoise;         // 0x1A16
};

// Watches a sensor's echo results: every published frame is copied (under
// the buffer's read lock) with the per-frame properties of the engine stream.
class EchoFrameRecorder final : public ResultFrameRecorder<EchoFrame>
{
public:
    explicit EchoFrameRecorder(KestroConnection::KsResultEchoes& aEchoes);
    ~EchoFrameRecorder() override;
};

} // namespace KestroTest
