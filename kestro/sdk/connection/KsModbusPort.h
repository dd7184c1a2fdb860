#pragma once

struct _modbus;

namespace KestroConnection {

// The serial line of one KsLibModbusSerial: the libmodbus context while the
// line is open, null otherwise. The layer that opened the line (its owner)
// opens and closes it; layers that use the same line hold the same port
// object, so they always see the owner's current context and never one that
// has been freed.
class KsModbusPort
{
public:
    KsModbusPort();
    // Closes the line when it is still open.
    ~KsModbusPort();

    KsModbusPort(const KsModbusPort&) = delete;
    KsModbusPort& operator=(const KsModbusPort&) = delete;

    // Takes a new, not yet connected context; a context held before is
    // closed first.
    void Adopt(_modbus* aContext);
    // modbus_connect on the adopted context; its result.
    int Connect();
    // Closes the line when connected and frees the context.
    void Close();

    // The context, or null.
    _modbus* GetContext() const { return mContext; }

private:
    _modbus* mContext = nullptr;
    bool mConnected = false;
};

} // namespace KestroConnection
