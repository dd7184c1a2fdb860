#pragma once

#include "connection/KsInterfaceCan.h"

#include <vector>

namespace KestroConnection {

struct KsKomodoFunctions;

// The CAN interface over a Komodo adapter (libkomodo.so, KsKomodoLibrary).
// The master opens and closes the adapter port of its description; the
// other interfaces on the bus use the master's open adapter.
class KsCanKomodo : public KsInterfaceCan
{
public:
    // aMaster: an interface whose adapter is shared, or null to be the
    // master.
    KsCanKomodo(KsConnectionInfo* aInfo, KsConnection* aMaster);
    // A master with an open adapter disconnects.
    ~KsCanKomodo() override;

    // Master only. Opens the port, acquires the channel, sets the bit rate,
    // read time-out 0, target power on, enables the adapter, waits 750 ms
    // and drains the input (DrainInput). A failure after opening closes the
    // adapter again before the exception leaves.
    void Connect() override;
    // Master only. Disables, switches target power off and closes; nothing
    // when the adapter is closed.
    void Disconnect() override;
    // Up to 11 reads 50 ms apart, stopping at a frame for the master; frames
    // for the other interfaces are dispatched. "Event error" starts the reads
    // again, at most three starts in all.
    void DrainInput();

    bool Read(KsInterfaceCan* aTarget) override;
    void Write(uint16_t aId, std::span<const uint8_t> aData) override;

    // The adapter handle; 0 while closed.
    int GetHandle() const;

    // One description per adapter port found, with the defaults of a CAN
    // sensor: channel 0, 1000 kbit/s, base Tx id 0x750, Rx id 0x740, standard
    // frames. The caller owns the descriptions.
    static std::vector<KsConnectionInfo*> GetDeviceList();

private:
    uint32_t Channel() const;

    const KsKomodoFunctions* mApi = nullptr;
    int mHandle = 0;
};

} // namespace KestroConnection
