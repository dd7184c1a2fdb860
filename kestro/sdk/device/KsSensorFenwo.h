#pragma once

#include "connection/KsEthernet.h"
#include "device/KsSensor.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KestroConnection {
class KsProtocolTavrix;
class KsProtocolTavrixEthernet;
} // namespace KestroConnection

namespace KestroDevice {

// The Fenwo range sensors (device types 2, 4, 5, 6 and 16). A Fenwo runs a
// configuration server (the connection given to the constructor, TCP 48620)
// and a data server (TCP 48621, or 48622 in auxiliary mode) that pushes echo
// messages; three version values come from a UDP identification query.
//
// In auxiliary data-server mode the object is a passive client: it never
// talks to the configuration server and only decodes the auxiliary data
// server's messages.
//
// Operations that need a connection the object does not have (a replayed
// sensor, GetData before Connect, a connection of another kind) throw
// TxNotConnectedException "Device not connected.".
class KsSensorFenwo : public KsSensor
{
public:
    // Process-wide ports and time-out of the two servers and of the
    // identification query.
    struct Ports
    {
        uint16_t mDataPort = 48621;
        uint16_t mAuxiliaryDataPort = 48622;
        uint16_t mIdentificationLocalPort = 48620;
        uint16_t mIdentificationSensorPort = 48620;
        uint32_t mIdentificationTimeoutMs = 2000;
    };
    static void SetPorts(const Ports& aPorts);
    static Ports GetPorts();

    static constexpr size_t IDENTIFICATION_REPLY_SIZE = 264;
    // Replies are accepted from the sensor's port up to this many ports above.
    static constexpr uint16_t IDENTIFICATION_PORT_SPAN = 23;

    // The three values of an accepted identification reply.
    struct Identification
    {
        uint8_t mFpgaVersion[2] = {0, 0};
        uint16_t mFirmwareVersion = 0;
        std::string mSoftwarePartNumber;
    };
    // Checks one received datagram: its length, its required fields, its
    // sender's address (must be the sensor's) and its sender's port (from
    // aSensorPort to aSensorPort + 23). Empty when any check fails.
    static std::optional<Identification> DecodeIdentificationReply(const uint8_t* aBytes, size_t aSize,
                                                                   const std::string& aSenderAddress,
                                                                   uint16_t aSenderPort,
                                                                   const std::string& aSensorAddress,
                                                                   uint16_t aSensorPort);

    // ---- IP configuration -----------------------------------------------------

    static constexpr size_t IP_CONFIGURATION_SIZE = 128;

    // How the IP-configuration packet leaves: open the broadcast sockets and
    // send the packet on one socket (true when it was sent). The defaults
    // are KsEthernet::OpenBroadcastSockets and a send to 255.255.255.255 on
    // the discovery port. Process-wide; an empty operation restores its
    // default.
    struct IpConfigurationSender
    {
        std::function<std::vector<KestroConnection::KsEthernet::BroadcastSocket>()> mOpen;
        std::function<bool(const KestroConnection::KsEthernet::BroadcastSocket&, const std::vector<uint8_t>&)> mSend;
    };
    static void SetIpConfigurationSender(const IpConfigurationSender& aSender);

    // Checks the arguments and builds the 128-byte packet; the address texts
    // are only read in static mode (aIpMode 1).
    static std::vector<uint8_t> BuildIpConfigurationPacket(const std::string& aSerialNumber, uint8_t aIpMode,
                                                           uint8_t aStorage, uint8_t aNegotiationMode,
                                                           const std::string& aAddress, const std::string& aNetmask,
                                                           const std::string& aGateway);
    // Builds the packet, then broadcasts it from every allowed interface;
    // every socket opened is closed, also on failure. Waits for no reply.
    static void SetIpConfiguration(const std::string& aSerialNumber, uint8_t aIpMode, uint8_t aStorage,
                                   uint8_t aNegotiationMode, const std::string& aAddress,
                                   const std::string& aNetmask, const std::string& aGateway);

    // aConnection may be null (replay). In auxiliary mode a connected
    // connection throws std::runtime_error; ownership of the connection
    // passes in every case.
    KsSensorFenwo(KestroConnection::KsConnection* aConnection, bool aAuxiliaryDataServerMode);
    ~KsSensorFenwo() override;

    void Connect() override;
    void Disconnect() override;
    void ConnectDataServer();

    void GetConstants() override;
    void UpdateConstants() override;
    void GetConfig() override;
    void GetCalib() override;
    void SetConfig() override;
    void WriteConfig() override;

    // Reads one pushed message; false on a time-out or a message that was
    // not decoded.
    bool GetData() override;
    virtual bool ProcessDataAnswer(uint16_t aCode);
    // Decodes the elements of an echo message into the frame being filled
    // and publishes it. A value array that does not fit the echo records is
    // refused (nothing published).
    bool ProcessEchoes();
    // Throw std::logic_error "Use GetData to fetch data from UDP stream.".
    bool GetEchoes() override;
    void GetStates() override;

    void Reset(int aResetType, int aResetOptions, int aValue) override;
    void SetDataMask(uint32_t aMask) override;
    void UpdateFirmware(int aFirmwareType, KsFirmwareData& aData, KestroCore::KsIntegerProperty* aProgress,
                        KestroCore::KsBoolProperty* aCancel) override;
    uint8_t TxbTypeToFirmwareType(uint32_t aSectionId) override;

    void SendRequest(uint16_t aRequestCode, uint8_t aRetries);
    void ReadAnswerWithRetries(uint8_t aRetries);
    void ReadIdentification();
    void RequestStates();

    bool IsIdle() const;
    bool IsAuxiliaryDataServerMode() const;
    KestroConnection::KsProtocolTavrixEthernet* GetConfigurationConnection() const;
    KestroConnection::KsProtocolTavrix* GetDataConnection() const;

protected:
    // Replaces (and frees) the data connection; the sensor owns it.
    void SetDataConnection(std::unique_ptr<KestroConnection::KsProtocolTavrix> aConnection);

private:
    class IdleGuard;

    void InitProperties();
    KestroConnection::KsProtocolTavrixEthernet& Configuration() const;
    KestroConnection::KsProtocolTavrix& Data() const;
    void MarkClean(uint32_t aCategory);
    // Throws when the configuration server refused the last request.
    void CheckAnswerCode(const std::string& aWhat, int aErrorCode) const;
    void ReadCategory(uint16_t aRequestCode, uint32_t aCategory);

    KestroConnection::KsProtocolTavrixEthernet* mConfiguration = nullptr;
    std::unique_ptr<KestroConnection::KsProtocolTavrix> mData;
    bool mIdle = true;
    bool mAuxiliary = false;
};

} // namespace KestroDevice
