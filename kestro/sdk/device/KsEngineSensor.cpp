/*
 * Forwards every KsSensor and KsISensorTryvo operation of the engine-based models to one
 * KsEngineSensorCore member. That member holds the engine client, the protocol helper and the two
 * FTP clients. The few operations not forwarded are answered here with fixed results.
 */
#include "device/KsEngineSensor.h"

#include "device/KsKestroEngine.h"

namespace KestroDevice {

KsEngineSensor::KsEngineSensor(KestroConnection::KsConnection* aConnection, bool aTryvo)
    : KsSensor(aConnection, nullptr)
    , mCore(*this, aConnection, aTryvo)
{
}

KsEngineSensor::~KsEngineSensor() = default;

void KsEngineSensor::SetEngine(std::unique_ptr<KestroConnection::KsKestroEngine> aEngine)
{
    mCore.SetEngine(std::move(aEngine));
}

KestroConnection::KsKestroEngine* KsEngineSensor::GetEngine() const
{
    // Unlike the core's Engine(), which throws when no client is set, this returns null, so
    // callers can test for a client without catching.
    return mCore.HasEngine() ? &mCore.Engine() : nullptr;
}

std::shared_ptr<KestroConnection::KsProtocolTavrixHelper> KsEngineSensor::GetProtocolHelper() const
{
    return mCore.Helper();
}

bool KsEngineSensor::IsStreaming() const
{
    return mCore.IsStreaming();
}

void KsEngineSensor::Connect()
{
    // The core fetches the engine client first, so with no client set this throws std::logic_error
    // before the connection is touched.
    mCore.Connect();
}

void KsEngineSensor::Disconnect()
{
    mCore.Disconnect();
}

void KsEngineSensor::DisconnectUnreachable()
{
    mCore.DisconnectUnreachable();
}

void KsEngineSensor::StartAcquisition()
{
    mCore.StartAcquisition();
}

void KsEngineSensor::StopAcquisition()
{
    mCore.StopAcquisition();
}

void KsEngineSensor::SetConfig()
{
    mCore.SetConfig();
}

void KsEngineSensor::UpdateConstants()
{
    mCore.UpdateConstants();
}

bool KsEngineSensor::GetData()
{
    mCore.GetData();
    // Always true; a failure in the engine's GetData reaches the caller as an exception, never as
    // false.
    return true;
}

bool KsEngineSensor::GetEchoes()
{
    // Echoes arrive through the detection stream.
    return false;
}

void KsEngineSensor::GetStates()
{
    // States arrive through the keep-alive and the detection stream.
}

void KsEngineSensor::Reset(int aResetType, int aResetOptions, int /*aValue*/)
{
    // aValue is not passed on; the core alone checks the type and options.
    mCore.Reset(aResetType, aResetOptions);
}

void KsEngineSensor::SetDataMask(uint32_t aMask)
{
    mCore.SetDataMask(aMask);
}

void KsEngineSensor::LoadFirmwareFile(const std::string& aPath, KestroCore::KsIntegerProperty* aProgress,
                                      KestroCore::KsBoolProperty* aCancel)
{
    mCore.LoadFirmwareFile(aPath, aProgress, aCancel);
}

void KsEngineSensor::ComputeCartesianEchoes()
{
    mCore.ComputeCartesianEchoes();
}

bool KsEngineSensor::DownloadLogFile(const std::string& aLocalPath, const std::string& aRemotePath,
                                     KestroCore::KsIntegerProperty* aProgress, KestroCore::KsBoolProperty* aCancel)
{
    return mCore.DownloadLogFile(aLocalPath, aRemotePath, aProgress, aCancel);
}

void KsEngineSensor::SetFirmwareFtpCredentials(const std::string& aUser, const std::string& aPassword)
{
    mCore.SetFirmwareFtpCredentials(aUser, aPassword);
}

void KsEngineSensor::SetLogFtpCredentials(const std::string& aUser, const std::string& aPassword)
{
    mCore.SetLogFtpCredentials(aUser, aPassword);
}

std::vector<KestroConnection::KsFtpClient::sLogFileInfo> KsEngineSensor::GetLogFileList()
{
    return mCore.GetLogFileList();
}

std::shared_ptr<KestroConnection::KsFrameConfigManager> KsEngineSensor::GetFrameConfigManager()
{
    return mCore.GetFrameConfigManager();
}

void KsEngineSensor::SetCurrentFrameConfig(uint32_t aFrameConfig)
{
    mCore.SetCurrentFrameConfig(aFrameConfig);
}

void KsEngineSensor::SetProperties(KestroCore::KsPropertiesContainer* aContainer, std::vector<uint16_t> aDeviceIds,
                                   uint32_t aRetries)
{
    // The core clamps the retry count to the int range before handing it to the helper.
    mCore.SetProperties(aContainer, std::move(aDeviceIds), aRetries);
}

void KsEngineSensor::ResetRtpStatistics()
{
    mCore.ResetRtpStatistics();
}

} // namespace KestroDevice
