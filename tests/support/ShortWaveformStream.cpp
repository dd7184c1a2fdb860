/*
 * Sets up a test sensor with short-waveform results and an engine with its frame configuration and
 * detection RTP receiver. It adds a short-waveform frame builder fed by an RTP receiver of its
 * own. Tests can then push raw datagrams straight into the receivers' handlers, without sockets.
 * The echo and trace buffers are wrapped in counting buffers, and Feed passes their swap counts to
 * the frame recorders before it returns. Teardown runs in the reverse order of construction.
 */
#include "ShortWaveformStream.h"

#include "CountingBuffer.h"
#include "EngineTestSensor.h"
#include "ExceptionText.h"

#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEngineConnectionFactory.h"
#include "connection/KsProtocolKestroEngineRTP.h"
#include "core/EchoBuffer.h"
#include "core/KsDoubleBuffer.h"
#include "core/KsFloatProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsBufferStreamer.h"
#include "device/KsFrameConfigManager.h"
#include "device/KsKestroEngine.h"
#include "private/KsPrvKeShortWaveformFrameBuilder.h"
#include "private/KsPrvResultTraces.h"

#include <stdexcept>

namespace KestroTest {

namespace {

using KestroConnection::KsKestroEngine;

// The engine with its detection connection open to tests.
class OpenEngine : public KsKestroEngine
{
public:
    using KsKestroEngine::InstallRtpConnection;
    using KsKestroEngine::KsKestroEngine;
};

} // namespace

// Creates a UDP engine connection through the factory and keeps it only if it is an RTP receiver;
// otherwise it throws, and the unique_ptr deletes the connection. Ownership moves to the derived
// pointer through release, so only one owner holds it at a time.
std::unique_ptr<KestroConnection::KsProtocolKestroEngineRTP> ShortWaveformStream::NewConnection()
{
    auto* info = new KestroConnection::KsConnectionInfoEthernet(
        sSensorAddress, 0, "waveforms", KestroConnection::CONNECTION_ENGINE,
        KestroConnection::KsConnectionInfoEthernet::TRANSPORT_UDP, 0, 1000);
    std::unique_ptr<KestroConnection::KsConnection> connection(
        KestroConnection::KsEngineConnectionFactory::CreateConnection(info, nullptr, 0));
    auto* rtp = dynamic_cast<KestroConnection::KsProtocolKestroEngineRTP*>(connection.get());
    if (rtp == nullptr) {
        throw std::logic_error("not an RTP receiver");
    }
    connection.release();
    return std::unique_ptr<KestroConnection::KsProtocolKestroEngineRTP>(rtp);
}

ShortWaveformStream::ShortWaveformStream()
    : ShortWaveformStream(Options())
{
}

// Each step uses what the steps before it set up. The config properties exist before the geometry
// is forced onto them. The frame configuration is built from that geometry before the builder
// takes the frame config manager. The buffers are replaced before Init and before the builder
// connects its stream.
ShortWaveformStream::ShortWaveformStream(const Options& aOptions)
    : mSensor(std::make_unique<TestPrvSensor>())
{
    mSensor->AddEngineWaveforms(aOptions.mWaveformLength, aOptions.mMaxTraces);
    auto engine = std::make_unique<OpenEngine>(mSensor.get());
    engine->CreateConfigProperties();
    // An empty geometry in the options selects two default frames.
    const std::vector<EngineTestSensor::Frame> geometry =
        aOptions.mGeometry.empty()
            ? std::vector<EngineTestSensor::Frame>{{2, 4, {{2, 2}, {2, 2}}}, {2, 5, {{2, 5}}}}
            : aOptions.mGeometry;
    EngineTestSensor::ForceGeometry(*mSensor->GetProperties(), geometry, aOptions.mDetectionsPerSegment);
    engine->BuildFrameConfig();
    engine->InstallRtpConnection(NewConnection());
    mEngine = std::move(engine);
    SetBasePointDistance(aOptions.mBasePointDistance);

    // Counting twins of the buffers, so that Feed can wait for publication.
    auto echoes = std::make_unique<CountingBuffer<KestroConnection::KsBufferStreamer<KestroConnection::EchoBuffer>>>();
    // Raw pointers are taken before ownership moves to the sensor, so that the lambdas can read
    // swap counts later.
    auto* echoCounter = echoes.get();
    mSensor->GetResultEchoes()->SetBuffer(std::move(echoes));
    mEchoSwaps = [echoCounter] { return echoCounter->Swaps(); };
    auto traces = std::make_unique<CountingBuffer<KestroConnection::KsDoubleBuffer<KestroConnection::TraceList>>>();
    auto* traceCounter = traces.get();
    KestroConnection::KsPrvResultTraces* provider = mSensor->GetResultTraces(4);
    provider->SetBuffer(std::move(traces));
    provider->Init(aOptions.mMaxTraces, aOptions.mWaveformLength);
    mTraceSwaps = [traceCounter] { return traceCounter->Swaps(); };

    mBuilder = std::make_unique<KestroConnection::KsPrvKeShortWaveformFrameBuilder>(
        mSensor.get(), mEngine.get(), mEngine->GetFrameConfigManager(), 99);
    mBuilder->AddResultProperties();
    mBuilder->SetConnection(NewConnection());
    mBuilder->ConnectStream();
    if (aOptions.mRecorders) {
        mTraceRecorder = std::make_unique<TraceFrameRecorder>(*provider);
        mEchoRecorder = std::make_unique<EchoFrameRecorder>(*mSensor->GetResultEchoes());
    }
}

// The recorders go first, then the builder, engine and sensor. Each later object was built on raw
// pointers to earlier ones.
ShortWaveformStream::~ShortWaveformStream()
{
    mEchoRecorder.reset();
    mTraceRecorder.reset();
    mBuilder.reset();
    mEngine.reset();
    mSensor.reset();
}

// Hands the datagram to the builder's receiver as if it came from the sensor. Any exception
// becomes its message, which is empty when nothing was thrown. It then calls both recorders'
// WaitForFrames with the current swap counts.
std::string ShortWaveformStream::Feed(const std::vector<uint8_t>& aBytes)
{
    const std::string error = MessageOf([&] {
        mBuilder->GetConnection()->HandleDatagram(aBytes.data(), static_cast<uint32_t>(aBytes.size()),
                                                  sSensorAddress, 40000);
    });
    mTraceRecorder->WaitForFrames(mTraceSwaps());
    mEchoRecorder->WaitForFrames(mEchoSwaps());
    return error;
}

// Feeds packets in order and skips the indices in aLost to mimic dropped datagrams. For example,
// packets 0 to 3 with lost {2} feed 0, 1 and 3. Only non-empty error messages are collected.
std::vector<std::string> ShortWaveformStream::FeedAll(const std::vector<std::vector<uint8_t>>& aPackets,
                                                      const std::set<size_t>& aLost)
{
    std::vector<std::string> errors;
    for (size_t i = 0; i < aPackets.size(); ++i) {
        if (aLost.count(i) == 0) {
            std::string error = Feed(aPackets[i]);
            if (!error.empty()) {
                errors.push_back(std::move(error));
            }
        }
    }
    return errors;
}

// Detection datagrams go to the engine's own receiver from a different source port than waveforms.
// Feed waits on the recorders, but this method does not.
void ShortWaveformStream::FeedDetection(const std::vector<uint8_t>& aBytes)
{
    mEngine->GetRtpConnection()->HandleDatagram(aBytes.data(), static_cast<uint32_t>(aBytes.size()), sSensorAddress,
                                                40001);
}

size_t ShortWaveformStream::EchoSwaps() const
{
    return mEchoSwaps();
}

size_t ShortWaveformStream::TraceSwaps() const
{
    return mTraceSwaps();
}

std::vector<uint32_t> ShortWaveformStream::Segments(uint32_t aFrameConfig, uint32_t aTile) const
{
    return mEngine->GetFrameConfigManager()->GetSegmentIndex(aFrameConfig, aTile);
}

void ShortWaveformStream::SetBasePointDistance(float aDistance)
{
    // ForceValue sets index 0 while the property's lock is held.
    KestroCore::KsFloatProperty* distance = mSensor->GetProperties()->GetFloatProperty(0x1009);
    auto lock = distance->Lock();
    distance->ForceValue(0, aDistance);
}

} // namespace KestroTest
