/*
 * Implements the behaviour of the engine-based sensors behind KsEngineSensor. At construction it
 * adds placement and channel-angle calibration properties, plus three state properties for Tryvo,
 * and creates the protocol helper and two FTP clients. Connecting brings up the transport,
 * keep-alive, property reads and RTP stream in that order, and disconnecting undoes them in
 * reverse. Operations that need the engine client go through Engine(), which throws until
 * SetEngine supplies one. FTP operations read the server address from the sensor's connection
 * description on every call.
 */
#include "device/KsEngineSensorCore.h"

#include "connection/KsConnection.h"
#include "connection/KsConnectionInfo.h"
#include "connection/KsProtocolKestroEngineRTP.h"
#include "connection/KsProtocolTavrix.h"
#include "connection/KsProtocolTavrixHelper.h"
#include "core/KsBoolProperty.h"
#include "core/KsEnumProperty.h"
#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "core/KsResultStates.h"
#include "device/KsFrameConfigManager.h"
#include "device/KsKestroEngine.h"
#include "device/KsSensor.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <stdexcept>
#include <tuple>

namespace KestroDevice {

using KestroConnection::KsFtpClient;
using KestroConnection::KsKestroEngine;
using KestroCore::KsBoolProperty;
using KestroCore::KsEnumProperty;
using KestroCore::KsFloatProperty;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;

namespace {

template <typename T>
void Add(KsPropertiesContainer& aContainer, std::unique_ptr<T> aProperty)
{
    // The property is released only after AddProperty returns, so a property whose addition throws
    // is deleted here rather than leaked.
    aContainer.AddProperty(aProperty.get(), false);
    aProperty.release();
}

} // namespace

KsEngineSensorCore::KsEngineSensorCore(KsSensor& aSensor, KestroConnection::KsConnection* aConnection, bool aTryvo)
    : mSensor(aSensor)
    , mTryvo(aTryvo)
    , mProtocol(dynamic_cast<KestroConnection::KsProtocolTavrix*>(aConnection))
{
    // Runs in the constructor, so these properties exist before SetEngine lets the engine add its
    // configuration properties.
    AddProperties(aSensor, aTryvo);
    mHelper = std::make_shared<KestroConnection::KsProtocolTavrixHelper>(&aSensor, mProtocol);
    mLogFtpClient = std::make_unique<KsFtpClient>();
    mFirmwareFtpClient = std::make_unique<KsFtpClient>();
}

KsEngineSensorCore::~KsEngineSensorCore() = default;

void KsEngineSensorCore::AddProperties(KsSensor& aSensor, bool aTryvo)
{
    KsPropertiesContainer& properties = *aSensor.GetProperties();
    const uint32_t features = KsProperty::F_DEVICE;

    const std::tuple<uint32_t, uint16_t, const char*> placement[] = {
        {0xA5, 0x1C0, "X position"}, {0xA6, 0x1C1, "Y position"}, {0xA7, 0x1C2, "Z position"},
        {0xA8, 0x1C3, "Yaw"},        {0xA9, 0x1C4, "Pitch"},      {0xAA, 0x1C5, "Roll"},
    };
    // Each row gives the property id, device id and description of one placement value.
    for (const auto& [id, deviceId, description] : placement) {
        Add(properties,
            std::make_unique<KsFloatProperty>(KsProperty::CAT_CALIBRATION, features, id, deviceId, 4, 0, 3, description));
    }
    Add(properties, std::make_unique<KsIntegerProperty>(KsProperty::CAT_CALIBRATION, features,
                                                        KsKestroEngine::sChannelAnglesIndexId, 0x8500, 4,
                                                        "Channel angles index for each frame config", false));
    Add(properties, std::make_unique<KsIntegerProperty>(KsProperty::CAT_CALIBRATION, features,
                                                        KsKestroEngine::sChannelAnglesCountId, 0x8501, 4,
                                                        "Channel angles count for each frame config", false));
    Add(properties, std::make_unique<KsFloatProperty>(KsProperty::CAT_CALIBRATION, features, KsKestroEngine::sAzimuthId,
                                                      0x8502, 4, 0, 2, "Azimut of each channels"));
    Add(properties, std::make_unique<KsFloatProperty>(KsProperty::CAT_CALIBRATION, features,
                                                      KsKestroEngine::sElevationId, 0x8503, 4, 0, 2,
                                                      "Elevation of each channels"));

    for (const auto& [id, deviceId, description] : placement) {
        // The lookups rely on the loop above having added each id to this same container.
        KsFloatProperty* property = properties.GetFloatProperty(id);
        auto lock = property->Lock();
        // Each placement value starts at zero at index 0, and SetClean marks that starting value
        // as clean.
        property->ForceValue(0, 0.0f);
        property->SetClean();
    }

    // Non-Tryvo models stop here and have no lidar state, fan speed or debug mode properties;
    // Connect tests mTryvo before looking up the state.
    if (!aTryvo) {
        return;
    }
    KsPropertiesContainer& states = aSensor.GetResultStates()->GetProperties();
    auto state = std::make_unique<KsEnumProperty>(KsProperty::CAT_INFO, features, sLidarStateId, 0x8001, 4, true,
                                                  "Lidar state");
    const char* stateNames[] = {"Unknown", "Init", "Idle", "Normal", "Safe", "Shutdown", "Diagnostics"};
    // Values 0 to 6 map to the seven names in order, so 4 is "Safe", the text Connect tests for.
    for (uint64_t value = 0; value < 7; ++value) {
        state->AddEnumPair(value, stateNames[value]);
    }
    Add(states, std::move(state));
    Add(states, std::make_unique<KsIntegerProperty>(KsProperty::CAT_INFO, features, sFanSpeedId, 0x8000, 4,
                                                    "Fan speed", false));
    Add(states, std::make_unique<KsBoolProperty>(KsProperty::CAT_INFO, features, sDebugModeId, 0x8002, "Debug mode"));
}

void KsEngineSensorCore::SetEngine(std::unique_ptr<KsKestroEngine> aEngine)
{
    // Resetting first destroys the previous client before the new one is installed and creates its
    // configuration properties; a null argument leaves no client, and Engine() throws again.
    mEngine.reset();
    mEngine = std::move(aEngine);
    if (mEngine) {
        mEngine->CreateConfigProperties();
        mEngine->SetProtocolHelper(mHelper);
    }
}

KsKestroEngine& KsEngineSensorCore::Engine() const
{
    if (!mEngine) {
        throw std::logic_error("No engine client set for this sensor");
    }
    return *mEngine;
}

// ---- KsSensor operations ------------------------------------------------------

void KsEngineSensorCore::Connect()
{
    // Fetched first, so a missing client throws before the transport is connected.
    KsKestroEngine& engine = Engine();
    // The qualified call runs the base connection logic directly, because a virtual call would
    // reach KsEngineSensor::Connect and come back here.
    mSensor.KsDevice::Connect();
    engine.StartKeepAlive();
    if (mTryvo) {
        KsEnumProperty* state = mSensor.GetResultStates()->GetProperties().GetEnumProperty(sLidarStateId);
        std::string text;
        {
            auto lock = state->Lock();
            // The text is copied under the lock and compared only after the lock is released.
            text = state->GetStringValue(0);
        }
        // Example: when the state reads "Safe", Connect returns with the transport and keep-alive
        // running but with no property reads and no RTP stream.
        if (text == "Safe") {
            // Only the keep-alive runs while the sensor is in its safe state.
            return;
        }
    }
    // Constants, configuration and calibration are read in that order, then the virtual
    // UpdateConstants builds the frame configuration for engine sensors, and only then does the
    // RTP stream connect.
    mHelper->GetCategoryProperties(KsProperty::CAT_CONSTANT, sRequestReadConstants);
    mHelper->GetCategoryProperties(KsProperty::CAT_CONFIGURATION, sRequestReadConfiguration);
    mHelper->GetCategoryProperties(KsProperty::CAT_CALIBRATION, sRequestReadCalibration);
    mSensor.UpdateConstants();
    engine.ConnectRtp();
}

void KsEngineSensorCore::Disconnect()
{
    KsKestroEngine& engine = Engine();
    // Undoes Connect in reverse order; the first step that throws stops the rest, and the later
    // parts stay up.
    engine.DisconnectRtp();
    engine.StopKeepAlive();
    if (mTryvo) {
        // Only Tryvo models close the FTP sessions here, while DisconnectUnreachable closes them
        // for every model.
        mLogFtpClient->Disconnect();
        mFirmwareFtpClient->Disconnect();
    }
    mSensor.KsDevice::Disconnect();
}

void KsEngineSensorCore::DisconnectUnreachable()
{
    KsKestroEngine& engine = Engine();
    std::exception_ptr failure;
    // Runs one step and keeps the first std::exception so that later steps still run; an exception
    // not derived from std::exception leaves at once.
    const auto step = [&failure](auto&& aStep) {
        try {
            aStep();
        } catch (const std::exception&) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    step([&engine] { engine.DisconnectRtp(); });
    step([&engine] { engine.StopKeepAlive(); });
    // A goodbye would wait for the reply of a server that is gone.
    mLogFtpClient->Close();
    mFirmwareFtpClient->Close();
    // The transport is disconnected even when an engine step failed, and the first failure is
    // rethrown only afterwards.
    step([this] { mSensor.KsDevice::Disconnect(); });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void KsEngineSensorCore::StartAcquisition()
{
    // The flag changes only after StartStream returns, so a throw leaves it as it was;
    // StopAcquisition works the same way.
    Engine().StartStream();
    mStreaming = true;
}

void KsEngineSensorCore::StopAcquisition()
{
    Engine().StopStream();
    mStreaming = false;
}

void KsEngineSensorCore::SetConfig()
{
    // Uses the helper alone, so it works without an engine client, as SetDataMask does.
    mHelper->SetCategoryProperties(KsProperty::CAT_CONFIGURATION, sRequestWriteConfiguration);
}

void KsEngineSensorCore::UpdateConstants()
{
    Engine().BuildFrameConfig();
}

void KsEngineSensorCore::GetData()
{
    Engine().GetData();
}

void KsEngineSensorCore::Reset(int aResetType, int aResetOptions)
{
    // Only bit 2 may be set in the options, so 0 and 2 pass while 3 gives 3 & ~2 = 1 and is
    // refused; any nonzero type is refused as well.
    if (aResetType != 0 || (aResetOptions & ~2) != 0) {
        throw std::invalid_argument("Type or option not supported");
    }
    Engine().Reset();
}

void KsEngineSensorCore::SetDataMask(uint32_t aMask)
{
    // The base records the mask first, and the helper then receives it converted by
    // ToDeviceDataMask.
    mSensor.KsSensor::SetDataMask(aMask);
    mHelper->SetDataMask(mSensor.ToDeviceDataMask(aMask));
}

void KsEngineSensorCore::ComputeCartesianEchoes()
{
    Engine().ComputeCartesianEchoes();
}

// ---- FTP --------------------------------------------------------------------------

std::string KsEngineSensorCore::ConnectedAddress(const char* aNotConnectedText) const
{
    KestroConnection::KsConnection* connection = mSensor.GetConnection();
    // The description is required because its address is what this returns, so a connected stack
    // without one counts as not connected.
    if (connection == nullptr || !connection->IsConnected() || connection->GetConnectionInfo() == nullptr) {
        throw std::logic_error(aNotConnectedText);
    }
    return connection->GetConnectionInfo()->GetAddress();
}

void KsEngineSensorCore::LoadFirmwareFile(const std::string& aPath, KestroCore::KsIntegerProperty* aProgress,
                                          KestroCore::KsBoolProperty* aCancel)
{
    // The address is set again on every call, so each transfer goes to the address of the current
    // connection.
    mFirmwareFtpClient->SetServerAddress(ConnectedAddress("Failed to update firmware since not connected to the sensor"));
    mFirmwareFtpClient->Upload(aPath, aProgress, aCancel);
}

bool KsEngineSensorCore::DownloadLogFile(const std::string& aLocalPath, const std::string& aRemotePath,
                                         KestroCore::KsIntegerProperty* aProgress, KestroCore::KsBoolProperty* aCancel)
{
    mLogFtpClient->SetServerAddress(ConnectedAddress("Failed to download log since not connected to the sensor"));
    return mLogFtpClient->Download(aLocalPath, aRemotePath, aProgress, aCancel);
}

void KsEngineSensorCore::SetFirmwareFtpCredentials(const std::string& aUser, const std::string& aPassword)
{
    mFirmwareFtpClient->SetLoginInfo(aUser, aPassword);
}

void KsEngineSensorCore::SetLogFtpCredentials(const std::string& aUser, const std::string& aPassword)
{
    mLogFtpClient->SetLoginInfo(aUser, aPassword);
}

std::vector<KsFtpClient::sLogFileInfo> KsEngineSensorCore::GetLogFileList()
{
    // Uses the log client and the same failure text as DownloadLogFile.
    mLogFtpClient->SetServerAddress(ConnectedAddress("Failed to download log since not connected to the sensor"));
    return mLogFtpClient->GetLogFileList();
}

// ---- Frame configuration and properties -----------------------------------------------

std::shared_ptr<KestroConnection::KsFrameConfigManager> KsEngineSensorCore::GetFrameConfigManager()
{
    return Engine().GetFrameConfigManager();
}

void KsEngineSensorCore::SetCurrentFrameConfig(uint32_t aFrameConfig)
{
    KsKestroEngine& engine = Engine();
    engine.SetCurrentFrameConfig(aFrameConfig);
    // While detections arrive, the stream reports the new configuration and
    // the field of view follows it. Whether they arrive is the receive
    // thread's state: the acquisition flag outlives a disconnection.
    const KestroConnection::KsProtocolKestroEngineRTP* stream = engine.GetRtpConnection();
    if (stream == nullptr || !stream->IsReceiving()) {
        engine.UpdateFieldOfView();
    }
}

void KsEngineSensorCore::SetProperties(KsPropertiesContainer* aContainer, std::vector<uint16_t> aDeviceIds,
                                       uint32_t aRetries)
{
    // Clamped before the cast, so 5 stays 5 and 4000000000 becomes INT_MAX instead of a negative
    // int.
    const auto retries = static_cast<int>(std::min<uint32_t>(aRetries, static_cast<uint32_t>(INT_MAX)));
    mHelper->SetProperties(aContainer, std::move(aDeviceIds), retries);
}

void KsEngineSensorCore::ResetRtpStatistics()
{
    Engine().ResetRtpStatistics();
}

} // namespace KestroDevice
