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
class KsFrameConfigManager;
}

namespace KestroDevice {

// What engine-based sensors offer beyond KsSensor: log download and listing
// and firmware upload over FTP with their two logins, the frame
// configuration and its selection, writing a chosen list of properties, and
// resetting the detection stream's statistics.
class KsISensorTryvo
{
public:
    virtual ~KsISensorTryvo();

    // Downloads a log file of the sensor into aLocalPath; either property
    // may be null. Returns true (failures throw).
    virtual bool DownloadLogFile(const std::string& aLocalPath, const std::string& aRemotePath,
                                 KestroCore::KsIntegerProperty* aProgress, KestroCore::KsBoolProperty* aCancel) = 0;
    virtual void SetFirmwareFtpCredentials(const std::string& aUser, const std::string& aPassword) = 0;
    virtual void SetLogFtpCredentials(const std::string& aUser, const std::string& aPassword) = 0;
    virtual std::vector<KestroConnection::KsFtpClient::sLogFileInfo> GetLogFileList() = 0;
    virtual std::shared_ptr<KestroConnection::KsFrameConfigManager> GetFrameConfigManager() = 0;
    virtual void SetCurrentFrameConfig(uint32_t aFrameConfig) = 0;
    // Writes the properties of aContainer with the listed device ids to the
    // sensor; aRetries extra attempts after a non-fatal communication error.
    virtual void SetProperties(KestroCore::KsPropertiesContainer* aContainer, std::vector<uint16_t> aDeviceIds,
                               uint32_t aRetries) = 0;
    virtual void ResetRtpStatistics() = 0;
};

} // namespace KestroDevice
