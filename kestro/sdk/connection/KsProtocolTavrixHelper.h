#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace KestroCore {
class KsPropertiesContainer;
}

namespace KestroDevice {
class KsDevice;
}

namespace KestroConnection {

class KsConnection;
class KsConnectionInfo;
class KsProtocolTavrix;

// The common exchanges of the request/answer protocol for a sensor that owns
// a KsProtocolTavrix: category reads and writes, property writes, commands,
// the data mask. Answer codes are checked here: a non-zero code becomes a
// TxComException naming the request code and the answer code (decimal).
//
// One mutex serialises the exchanges of every thread that shares the
// instance (and holders of GetLockedProtocol). It is held from the first
// protocol call of an operation until its answer has been examined and
// parsed; properties are marked clean after it is released. Protocol and
// transport exceptions pass through unchanged (after the retry rule where it
// applies), and the mutex is always released.
class KsProtocolTavrixHelper
{
public:
    // The protocol stays the device's; the container is the device's
    // (null without a device).
    KsProtocolTavrixHelper(KestroDevice::KsDevice* aDevice, KsProtocolTavrix* aProtocol);
    virtual ~KsProtocolTavrixHelper();

    KsProtocolTavrixHelper(const KsProtocolTavrixHelper&) = delete;
    KsProtocolTavrixHelper& operator=(const KsProtocolTavrixHelper&) = delete;

    // Sends aRequestCode without element and reads the answer's elements into
    // the device's container (or aContainer); then marks clean the modified
    // properties of the category mask. Answer code not 0: TxComException
    // "Get category properties error, request code: <r> wrong answer code:
    // <a>", error code 1.
    void GetCategoryProperties(uint32_t aCategoryMask, uint16_t aRequestCode);
    void GetCategoryProperties(uint32_t aCategoryMask, uint16_t aRequestCode,
                               KestroCore::KsPropertiesContainer* aContainer);

    // Sends the modified properties of the category mask (the request goes
    // out even without any), then marks them clean. Answer code not 0:
    // TxComException "Get category properties, request code: <r> wrong answer
    // code: <a>", error code 2; nothing is marked clean.
    void SetCategoryProperties(uint32_t aCategoryMask, uint16_t aRequestCode);

    // Writes the listed properties (found by device id; an absent id is
    // skipped), one request 0x0003 each, each answer read with aRetries
    // retries. Answer code not 0: TxComException "Set properties error,
    // request code: 3 wrong answer code: <a>", error code 2. Properties are
    // not marked clean.
    void SetProperties(KestroCore::KsPropertiesContainer* aContainer, std::vector<uint16_t> aDeviceIds, int aRetries);

    // A request without element, its answer read with aRetries retries.
    // Answer code not 0: TxComException "Send command, request code: <r>
    // wrong answer code: <a>", error code 0.
    void SendCommand(uint16_t aRequestCode, int aRetries);

    // Request 0x0003 with element 0x106E holding the 4-byte mask. Answer code
    // not 0: TxComException "Set data mask error, request code: 3 wrong
    // answer code: <a>", error code 2.
    void SetDataMask(uint32_t aMask);

    // The protocol under the helper's mutex, for callers that build an
    // exchange of their own; the lock releases when it is destroyed.
    struct LockedProtocol
    {
        std::unique_lock<std::mutex> mLock;
        KsProtocolTavrix* mProtocol;
    };
    LockedProtocol GetLockedProtocol();

    // SetCategoryProperties' request and answer on the protocol of aLocked,
    // a lock of this helper's mutex the caller holds (GetLockedProtocol): for
    // a caller that locks properties of its own around the write, always
    // after the helper's mutex, as every exchange does. Marks nothing clean
    // (MarkCategoryClean, once the caller's locks are released). A lock that
    // is not held on this helper's mutex: std::logic_error, nothing sent.
    void SendCategoryProperties(const LockedProtocol& aLocked, uint32_t aCategoryMask, uint16_t aRequestCode);
    // Marks clean the modified properties of the category mask of the
    // device's container.
    void MarkCategoryClean(uint32_t aCategoryMask);

    KestroDevice::KsDevice* GetDevice() const;

    // The protocol's description and lower interface (no lock); null without
    // a protocol. Without a protocol every exchange fails with TxComException
    // "No communication interface assign for this protocol.".
    KsConnectionInfo* GetConnectionInfo() const;
    KsConnection* GetInterface() const;

private:
    // Reads answers until one has answer code 0. A TxComException (transport
    // failure, wrong echoed code, or a wrong answer code built from aText and
    // aErrorCode) is rethrown when fatal or when the budget is spent;
    // otherwise the next answer is read. The request is never sent again.
    void ReadAnswerWithRetries(int aRetries, const char* aText, uint16_t aRequestCode, int aErrorCode);
    // Marks clean the modified properties of the category mask.
    static void MarkClean(KestroCore::KsPropertiesContainer* aContainer, uint32_t aCategoryMask);

    std::mutex mMutex;
    KestroDevice::KsDevice* mDevice;
    KsProtocolTavrix* mProtocol;
    KestroCore::KsPropertiesContainer* mProperties;
};

} // namespace KestroConnection
