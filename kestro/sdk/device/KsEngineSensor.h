#pragma once

#include "device/KsEngineSensorCore.h"
#include "device/KsISensorTryvo.h"
#include "device/KsSensor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KestroConnection {
class KsKestroEngine;
}

namespace KestroDevice {

// What the engine-based sensor models (KsSensorTryvo and
// KsSensorKestroEngineDemo) share: a KsSensor driven through the engine
// client, with the engine-sensor operations of KsISensorTryvo, all handed to
// a KsEngineSensorCore. A model chooses the Tryvo behaviour or not when it
// is built.
//
// The engine client is given by SetEngine, which must come before any
// operation that uses it (they throw std::logic_error until then); the FTP
// operations and credential setters do not need it. Everything runs in the
// caller's thread; the engine client's keep-alive and receive threads share
// the protocol helper, whose mutex keeps exchanges whole.
class KsEngineSensor : public KsSensor, public KsISensorTryvo
{
public:
    ~KsEngineSensor() override;

    // Takes the engine client (a previous one is deleted first), has it
    // create its configuration properties and gives it the protocol helper.
    // The engine is built over this sensor.
    void SetEngine(std::unique_ptr<KestroConnection::KsKestroEngine> aEngine);
    KestroConnection::KsKestroEngine* GetEngine() const;
    std::shared_ptr<KestroConnection::KsProtocolTavrixHelper> GetProtocolHelper() const;
    bool IsStreaming() const;

    // ---- KsSensor ------------------------------------------------------------

    void Connect() override;
    void Disconnect() override;
    // As Disconnect, with the FTP sessions closed without a goodbye.
    void DisconnectUnreachable() override;
    void StartAcquisition() override;
    void StopAcquisition() override;
    void SetConfig() override;
    void UpdateConstants() override;
    bool GetData() override;
    bool GetEchoes() override;
    void GetStates() override;
    // Type 0 with option 0 or 2 only; anything else std::invalid_argument
    // "Type or option not supported" before any request.
    void Reset(int aResetType, int aResetOptions, int aValue) override;
    void SetDataMask(uint32_t aMask) override;
    // Uploads the file to the sensor over FTP (see KsFtpClient::Upload).
    void LoadFirmwareFile(const std::string& aPath, KestroCore::KsIntegerProperty* aProgress,
                          KestroCore::KsBoolProperty* aCancel) override;
    void ComputeCartesianEchoes() override;

    // ---- KsISensorTryvo ------------------------------------------------------

    bool DownloadLogFile(const std::string& aLocalPath, const std::string& aRemotePath,
                         KestroCore::KsIntegerProperty* aProgress, KestroCore::KsBoolProperty* aCancel) override;
    void SetFirmwareFtpCredentials(const std::string& aUser, const std::string& aPassword) override;
    void SetLogFtpCredentials(const std::string& aUser, const std::string& aPassword) override;
    std::vector<KestroConnection::KsFtpClient::sLogFileInfo> GetLogFileList() override;
    std::shared_ptr<KestroConnection::KsFrameConfigManager> GetFrameConfigManager() override;
    void SetCurrentFrameConfig(uint32_t aFrameConfig) override;
    void SetProperties(KestroCore::KsPropertiesContainer* aContainer, std::vector<uint16_t> aDeviceIds,
                       uint32_t aRetries) override;
    void ResetRtpStatistics() override;

protected:
    // aConnection may be null; the sensor owns it and makes its own
    // properties container. aTryvo chooses the Tryvo behaviour of the core.
    KsEngineSensor(KestroConnection::KsConnection* aConnection, bool aTryvo);

    KsEngineSensorCore& Core() { return mCore; }

private:
    KsEngineSensorCore mCore;
};

} // namespace KestroDevice
