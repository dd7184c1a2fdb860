#pragma once

#include "connection/KsFtpClient.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KestroCore {
class KsBoolProperty;
class KsIntegerProperty;
class KsPropertiesContainer;
} // namespace KestroCore

namespace KestroConnection {
class KsConnection;
class KsFrameConfigManager;
class KsKestroEngine;
class KsProtocolTavrix;
class KsProtocolTavrixHelper;
} // namespace KestroConnection

namespace KestroDevice {

class KsSensor;

// The behaviour that the engine-based sensor models (KsSensorTryvo and
// KsSensorKestroEngineDemo) share: the connect sequence, acquisition, the
// frame configuration, reset, the data mask and the FTP operations, over
// the sensor's engine client and request/answer helper. KsEngineSensor, the
// base of both models, holds one and hands its operations to it.
//
// With the Tryvo behaviour, Connect stops after the keep-alive when the
// sensor reports the "Safe" state, and Disconnect quits both FTP sessions.
// DisconnectUnreachable, for a sensor that no longer answers, asks it
// nothing: the FTP sessions of either model are closed without a goodbye.
//
// Members are released in this order: the log FTP client, the firmware FTP
// client, the protocol helper, the engine.
class KsEngineSensorCore
{
public:
    // Property ids.
    static constexpr uint32_t sLidarStateId = 0x700201;
    static constexpr uint32_t sFanSpeedId = 0x700200;
    static constexpr uint32_t sDebugModeId = 0x700202;

    // Request codes.
    static constexpr uint16_t sRequestReadConstants = 0x7000;
    static constexpr uint16_t sRequestReadCalibration = 0x7002;
    static constexpr uint16_t sRequestReadConfiguration = 0x7006;
    static constexpr uint16_t sRequestWriteConfiguration = 0x7007;

    // Adds the position, orientation and channel-angle properties to the
    // sensor's container (and, for a Tryvo, the state properties to its
    // state results), then makes the protocol helper over (sensor,
    // connection) and the log and firmware FTP clients.
    KsEngineSensorCore(KsSensor& aSensor, KestroConnection::KsConnection* aConnection, bool aTryvo);
    ~KsEngineSensorCore();
    KsEngineSensorCore(const KsEngineSensorCore&) = delete;
    KsEngineSensorCore& operator=(const KsEngineSensorCore&) = delete;

    void SetEngine(std::unique_ptr<KestroConnection::KsKestroEngine> aEngine);
    // The engine; std::logic_error "No engine client set for this sensor"
    // before SetEngine.
    KestroConnection::KsKestroEngine& Engine() const;
    bool HasEngine() const { return mEngine != nullptr; }
    const std::shared_ptr<KestroConnection::KsProtocolTavrixHelper>& Helper() const { return mHelper; }
    bool IsStreaming() const { return mStreaming; }

    // ---- KsSensor operations ---------------------------------------------

    void Connect();
    void Disconnect();
    // Every step runs, also after one failed (the first failure is thrown
    // at the end): the detection stream, the keep-alive, the FTP sessions,
    // the connection.
    void DisconnectUnreachable();
    void StartAcquisition();
    void StopAcquisition();
    void SetConfig();
    void UpdateConstants();
    void GetData();
    void Reset(int aResetType, int aResetOptions);
    void SetDataMask(uint32_t aMask);
    void LoadFirmwareFile(const std::string& aPath, KestroCore::KsIntegerProperty* aProgress,
                          KestroCore::KsBoolProperty* aCancel);
    void ComputeCartesianEchoes();

    // ---- KsISensorTryvo operations ---------------------------------------

    bool DownloadLogFile(const std::string& aLocalPath, const std::string& aRemotePath,
                         KestroCore::KsIntegerProperty* aProgress, KestroCore::KsBoolProperty* aCancel);
    void SetFirmwareFtpCredentials(const std::string& aUser, const std::string& aPassword);
    void SetLogFtpCredentials(const std::string& aUser, const std::string& aPassword);
    std::vector<KestroConnection::KsFtpClient::sLogFileInfo> GetLogFileList();
    std::shared_ptr<KestroConnection::KsFrameConfigManager> GetFrameConfigManager();
    void SetCurrentFrameConfig(uint32_t aFrameConfig);
    void SetProperties(KestroCore::KsPropertiesContainer* aContainer, std::vector<uint16_t> aDeviceIds,
                       uint32_t aRetries);
    void ResetRtpStatistics();

    KestroConnection::KsFtpClient& LogFtpClient() const { return *mLogFtpClient; }
    KestroConnection::KsFtpClient& FirmwareFtpClient() const { return *mFirmwareFtpClient; }

private:
    static void AddProperties(KsSensor& aSensor, bool aTryvo);
    // The sensor's address; std::logic_error aNotConnectedText when the
    // sensor has no open connection.
    std::string ConnectedAddress(const char* aNotConnectedText) const;

    KsSensor& mSensor;
    const bool mTryvo;
    KestroConnection::KsProtocolTavrix* mProtocol;
    std::unique_ptr<KestroConnection::KsKestroEngine> mEngine;
    std::shared_ptr<KestroConnection::KsProtocolTavrixHelper> mHelper;
    bool mStreaming = false;
    std::unique_ptr<KestroConnection::KsFtpClient> mFirmwareFtpClient;
    std::unique_ptr<KestroConnection::KsFtpClient> mLogFtpClient;
};

} // namespace KestroDevice
