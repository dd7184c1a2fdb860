#pragma once

#include <string>

namespace KestroConnection {

// Connection type numbers carried by every description.
enum KsConnectionType : int {
    CONNECTION_SPI = 0,      // SPI through an FTDI MPSSE adapter
    CONNECTION_MODBUS = 2,   // Modbus RTU over a serial port
    CONNECTION_ENGINE = 3,   // engine sensor over Ethernet
    CONNECTION_ETHERNET = 4, // Ethernet (TCP or UDP)
    CONNECTION_USB = 5,      // USB bulk
    CONNECTION_CAN = 6       // CAN through a Komodo adapter
};

// Where a device is and how to reach it: a display name for lists, an address
// text that each transport fills, and a connection type number
// (KsConnectionType). One subclass per transport adds the transport's
// settings.
//
// A description is owned by whoever holds the connection stack built from
// it; every layer of one stack points to the same description, and the top
// layer deletes it when its owns flag is set (KsConnection).
class KsConnectionInfo
{
public:
    KsConnectionInfo(int aType, const std::string& aDisplayName);
    virtual ~KsConnectionInfo();

    KsConnectionInfo& operator=(const KsConnectionInfo&) = delete;

    virtual const std::string& GetDisplayName() const;
    virtual const std::string& GetAddress() const;
    virtual void SetAddress(const std::string& aAddress);

    // A KsConnectionType value.
    int GetType() const;

protected:
    // Subclasses may copy the base part.
    KsConnectionInfo(const KsConnectionInfo& aOther);

private:
    std::string mDisplayName;
    std::string mAddress;
    int mType;
};

} // namespace KestroConnection
