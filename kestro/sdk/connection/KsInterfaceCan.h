#pragma once

#include "connection/KsCanFrame.h"
#include "connection/KsConnection.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

namespace KestroConnection {

class KsConnectionInfoCan;

// A CAN adapter shared by the sensors on one bus. One interface, the master,
// owns the adapter and keeps the registration table: for every interface on
// the bus (itself included) the identifier it receives on (Rx id) and the
// first of the 98 identifiers it sends on (base Tx id). Every frame read from
// the adapter goes to the interface whose range holds its identifier, as
// NEW_DATA with a pointer to a KsCanFrame. The other interfaces delegate
// reads and writes to their master.
//
// When the master is destroyed, the first remaining interface becomes the
// master with the table (not the open adapter).
class KsInterfaceCan : public KsConnection
{
public:
    // Identifiers a sensor sends on: base Tx id to base Tx id + TX_RANGE - 1.
    static constexpr uint32_t TX_RANGE = 98;

    struct Registration {
        KsInterfaceCan* mInterface;
        uint16_t mRxId;
        uint16_t mBaseTxId;
    };

    // aInfo: a KsConnectionInfoCan (std::invalid_argument otherwise). The
    // master is aOther when it is a KsInterfaceCan, else this interface is
    // the master; the interface registers with its master
    // (RegisterConnection's errors leave it unbuilt).
    KsInterfaceCan(KsConnectionInfo* aInfo, KsConnection* aOther);
    // A non-master unregisters; a master unregisters itself and hands the
    // table over (AdoptRegistrations).
    ~KsInterfaceCan() override;

    // Master only (std::logic_error otherwise). Checks aInterface's
    // identifiers against its own range and every entry, in table order,
    // and appends it; overlaps throw std::logic_error.
    void RegisterConnection(KsInterfaceCan* aInterface);
    // Master only; removes the entry of aInterface, keeping the order.
    void UnregisterConnection(KsInterfaceCan* aInterface);
    // Master only. Hands the frame (at most 8 data bytes kept, zero-filled)
    // to the first entry whose range holds aId and returns that interface.
    // An identifier in no range (any above 0xFFFF among them) throws
    // std::runtime_error "Unexpected id received: 0x...".
    KsInterfaceCan* DispatchFrame(uint32_t aId, const uint8_t* aData, size_t aCount);

    bool IsMaster() const;
    // Null for the master.
    KsInterfaceCan* GetMaster() const;
    // The master's table (empty on a non-master).
    const std::vector<Registration>& GetRegistrations() const;

    // The connected flag; stays false on a non-master.
    bool IsConnected() const override;

    // Reads at most one frame without waiting and dispatches it; true when
    // it went to aTarget. A non-master forwards to its master.
    virtual bool Read(KsInterfaceCan* aTarget) = 0;
    // Sends one data frame of 0 to 8 bytes (std::invalid_argument for more).
    // A non-master forwards to its master.
    virtual void Write(uint16_t aId, std::span<const uint8_t> aData) = 0;
    // Writes the frame, then reads up to 1001 times, 1 ms apart, until a
    // frame for this interface arrives (true) or none did (false). Frames for
    // other interfaces are dispatched on the way. An "Event error" during the
    // reads starts again with the write, at most three writes in all.
    virtual bool WriteWithRetry(uint16_t aId, std::span<const uint8_t> aData);

    // Text of the exception that reports bus events with a received frame.
    static const std::string& EventErrorText();
    static bool IsEventError(const std::exception& aError);

protected:
    void SetConnected(bool aConnected);
    KsConnectionInfoCan& CanInfo() const;

private:
    // Makes this interface the master with a copy of aTable.
    void AdoptRegistrations(const std::vector<Registration>& aTable);

    KsInterfaceCan* mMaster;
    bool mConnected = false;
    std::vector<Registration> mRegistrations;
};

} // namespace KestroConnection
