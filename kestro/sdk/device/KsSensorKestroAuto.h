#pragma once

#include "connection/KsProtocolTavrixHelper.h"
#include "device/KsSensor.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace KestroConnection {
class EchoBuffer;
class KsProtocolTavrix;
class KsProtocolTavrixEthernet;
class KsProtocolTavrixHelper;
} // namespace KestroConnection

namespace KestroCore {
class KsPropertiesContainer;
}

namespace KestroDevice {

// The common part of the KestroAuto family of Ethernet sensors (Verot,
// WyssaDiscrete and the models built on them). A sensor of the family talks
// over two connections:
// - the configuration connection given to the constructor (the request/answer
//   protocol over TCP): properties by category, commands, the data mask,
//   reset and firmware transfer;
// - the data-server connection that Connect opens on the sensor's "Data
//   port", over TCP or UDP as its "Data server protocol" property says
//   (1: TCP): echoes and states.
//
// Echo answers fill the set side of the echo results; the frame timestamp
// (0x1050) tells where a frame ends, so that a frame whose last answer was
// lost is still published when the next frame begins. An answer that would
// write outside the echo records (a range or a per-echo element beyond the
// h x v x e records sized by GetConstants, or an echo count above them), or
// that lacks a value it needs, is refused with std::runtime_error before
// anything of it is written.
//
// Exchanges that need a connection the object does not have (a sensor built
// for replay, a connection of another kind, GetData before the data-server
// connection exists) throw TxNotConnectedException "Device not connected.".
//
// The class is a virtual base: only a concrete model (the most derived class)
// constructs it. One thread drives one sensor object at a time; the ready
// flag marks a running exchange, it is no lock.
class KsSensorKestroAuto : public KsSensor
{
public:
    ~KsSensorKestroAuto() override;

    void Connect() override;
    void Disconnect() override;

    void GetConfig() override;
    void SetConfig() override;
    void WriteConfig() override;
    void RestoreConfig() override;
    void GetConstants() override;
    void GetCalib() override;
    void UpdateConstants() override;

    bool GetData() override;
    // False; data come through GetData.
    bool GetEchoes() override;
    void GetStates() override;
    // Type 2: command 0x7011. Other types: request 0x0005 with the option
    // byte 0x1048 (3 for option bit 4, else 1; sent for options 0 or bits 2
    // and 4) and 0x10C5 = 0 for option bit 8; the answer code is not checked.
    void Reset(int aResetType, int aResetOptions, int aValue) override;
    void SetDataMask(uint32_t aMask) override;
    // Firmware types 0, 1 and 4 (transfer kinds 1, 2 and 7). The image goes
    // in blocks of the length the sensor gives in its answer to the start
    // request (1024 by default, at most 65535). A cancel stops the blocks;
    // the end request is sent in every case and the progress ends at 100.
    void UpdateFirmware(int aFirmwareType, KsFirmwareData& aData, KestroCore::KsIntegerProperty* aProgress,
                        KestroCore::KsBoolProperty* aCancel) override;
    uint8_t TxbTypeToFirmwareType(uint32_t aSectionId) override;

    // Opens (or replaces) the data-server connection on the configuration
    // connection's address. A failure leaves the configuration connection as
    // it is.
    virtual void ConnectServers();
    // Decodes the answer just read from the data-server connection; true
    // when new data were published.
    virtual bool ProcessDataAnswer(uint16_t aRequestCode);
    // Sends the request for the next kind of data still pending in aPending
    // (echoes, then states) and clears its bit; false when none is pending.
    virtual bool RequestNextData(uint32_t& aPending);

    // ---- Exchanges on the configuration connection ------------------------

    void GetCategoryProperties(uint32_t aCategory, uint16_t aRequestCode);
    void SetCategoryProperties(uint32_t aCategory, uint16_t aRequestCode);
    void RequestProperties(KestroCore::KsPropertiesContainer* aContainer, std::vector<uint16_t> aDeviceIds);
    void SendCommand(uint16_t aRequestCode, int aRetries);
    void SetProperties(KestroCore::KsPropertiesContainer* aContainer, std::vector<uint16_t> aDeviceIds,
                       int aRetries);
    // SendCommand(0x0006, 0) while no other exchange runs; nothing otherwise.
    void SendCommandIfReady();

    // ---- Decoders of the data-server answers --------------------------------

    bool ProcessEchoes();
    bool ProcessStates();

    bool IsReady() const;
    bool IsDataServerTcp() const;
    bool IsAnswerComplete() const;
    KestroConnection::KsProtocolTavrixEthernet* GetConfigurationProtocol() const;
    KestroConnection::KsProtocolTavrix* GetDataProtocol() const;

protected:
    // Only the most derived class of a model constructs this virtual base.
    // aConnection may be null (replay); ownership passes to the device.
    explicit KsSensorKestroAuto(KestroConnection::KsConnection* aConnection);

    // Replaces (and frees) the data-server connection; the sensor owns it.
    void SetDataProtocol(std::unique_ptr<KestroConnection::KsProtocolTavrix> aProtocol, bool aOverTcp);
    void SetAnswerComplete(bool aComplete);
    // For a model's own exchanges that mark the ready flag themselves.
    void SetReady(bool aReady);

    KestroConnection::KsProtocolTavrixEthernet& Configuration() const;
    KestroConnection::KsProtocolTavrix& Data() const;

    // The configuration connection's exchanges held for a sequence of the
    // model's own: no other request of the sensor runs until the returned
    // lock is released. Every request takes this lock before the lock of
    // any property (answers are read into properties under it); a holder
    // that locks properties as well takes them after it. Not connected: as
    // Configuration().
    KestroConnection::KsProtocolTavrixHelper::LockedProtocol LockExchanges();
    // SetCategoryProperties within a lock from LockExchanges (the ready flag
    // cleared for the exchange); marks nothing clean: MarkCategoryClean
    // once every lock is released.
    void SetCategoryProperties(const KestroConnection::KsProtocolTavrixHelper::LockedProtocol& aExchange,
                               uint32_t aCategory, uint16_t aRequestCode);
    void MarkCategoryClean(uint32_t aCategory);

private:
    class ReadyGuard;
    struct DataElement;
    struct EchoPlan;

    void CreateProperties();
    // Checks every element of an echo answer against the records and the
    // frame state and returns what to write; throws before anything changes.
    EchoPlan PlanEchoes();
    // A new frame starts with every record of its list empty. The list is
    // cleared as the frame is filled: the records up to mCleared are empty
    // or written by this frame; those from mCleared up to mStale may still
    // hold an older frame's values and are cleared before the frame is
    // published. A list not seen yet may hold values in every record.
    struct RecordState
    {
        size_t mCleared = 0;
        size_t mStale = 0;
    };
    RecordState& StateOf(const KestroConnection::EchoBuffer& aList);
    void StartCleanFrame(const KestroConnection::EchoBuffer& aList);
    // Clears the stale records below aEnd.
    void ClearBelow(KestroConnection::EchoBuffer& aList, size_t aEnd);
    // Writes the records of the range from the five per-echo elements that
    // start at aIndex of the plan; false (nothing written) when they are not
    // five such elements.
    bool WriteWholeRecords(const EchoPlan& aPlan, size_t aIndex, uint64_t aFirst);
    // Clears what is left, computes the coordinates and swaps.
    void PublishFrame();

    KestroConnection::KsProtocolTavrixEthernet* mConfiguration = nullptr;
    std::unique_ptr<KestroConnection::KsProtocolTavrix> mData;
    std::unique_ptr<KestroConnection::KsProtocolTavrixHelper> mHelper;
    // Read by other threads (a service poll may ask IsReady).
    std::atomic<bool> mReady{true};
    bool mDataServerTcp = false;
    bool mAnswerComplete = false;
    std::map<const KestroConnection::EchoBuffer*, RecordState> mRecordStates;
};

} // namespace KestroDevice
