/*
 * Runs the common exchanges on a sensor's protocol. Each exchange starts a request, adds elements
 * from locked properties where needed, sends it, then reads and checks the answer, all under the
 * helper's mutex. Category reads and writes mark properties clean only after the mutex is released
 * and the exchange has returned without an exception. Writes and commands can read further answers
 * for the same request under a retry budget.
 */
#include "connection/KsProtocolTavrixHelper.h"

#include "connection/KsProtocolTavrix.h"
#include "connection/TxComException.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "device/KsDevice.h"

#include <stdexcept>
#include <string>

namespace KestroConnection {

using KestroException::TxComException;

namespace {

// Request code shared by every property write and by the data-mask write.
constexpr uint16_t sWriteRequest = 0x0003;
constexpr uint16_t sDataMaskElement = 0x106E;

// Appends one element with the property's values, read under its lock.
void AddPropertyElement(KsProtocolTavrix& aProtocol, KestroCore::KsProperty& aProperty, uint16_t aId)
{
    auto lock = aProperty.Lock();
    const std::vector<uint8_t> storage = aProperty.GetStorage();
    const size_t stride = aProperty.Stride();
    // Example: 12 bytes of storage with a stride of 4 give 3 values; a stride of 0 gives a count
    // of 0 rather than a division by zero.
    const size_t count = stride == 0 ? 0 : storage.size() / stride;
    aProtocol.AddElement(aId, static_cast<uint32_t>(count), aProperty.UnitSizeUnlocked(), storage.data(),
                         static_cast<uint32_t>(stride));
}

void CheckContainer(const KestroCore::KsPropertiesContainer* aContainer)
{
    if (aContainer == nullptr) {
        throw std::invalid_argument(
            "The properties container is null, please provide a valid KsPropertiesContainer.");
    }
}

// A helper made without a protocol (a sensor without connection, such as one
// rebuilt from a record) refuses every exchange.
void CheckProtocol(const KsProtocolTavrix* aProtocol)
{
    if (aProtocol == nullptr) {
        throw KestroException::TxComException("No communication interface assign for this protocol.", 0, false);
    }
}

} // namespace

// mProperties is null without a device, so the single-argument category calls then fail in
// CheckContainer.
KsProtocolTavrixHelper::KsProtocolTavrixHelper(KestroDevice::KsDevice* aDevice, KsProtocolTavrix* aProtocol)
    : mDevice(aDevice)
    , mProtocol(aProtocol)
    , mProperties(aDevice != nullptr ? aDevice->GetProperties() : nullptr)
{
}

KsProtocolTavrixHelper::~KsProtocolTavrixHelper() = default;

void KsProtocolTavrixHelper::GetCategoryProperties(uint32_t aCategoryMask, uint16_t aRequestCode)
{
    GetCategoryProperties(aCategoryMask, aRequestCode, mProperties);
}

void KsProtocolTavrixHelper::GetCategoryProperties(uint32_t aCategoryMask, uint16_t aRequestCode,
                                                   KestroCore::KsPropertiesContainer* aContainer)
{
    // The container is checked before locking, so a null container sends nothing.
    CheckContainer(aContainer);
    {
        // The block bounds the lock. MarkClean is reached only when every protocol call returned,
        // so a failed exchange leaves the properties modified.
        std::lock_guard<std::mutex> lock(mMutex);
        CheckProtocol(mProtocol);
        mProtocol->StartRequest(aRequestCode);
        mProtocol->SendRequest();
        mProtocol->ReadAnswer();
        mProtocol->CheckAnswerCode("Get category properties error", aRequestCode, 1);
        mProtocol->ReadElementsToProperties(aContainer);
    }
    MarkClean(aContainer, aCategoryMask);
}

void KsProtocolTavrixHelper::SetCategoryProperties(uint32_t aCategoryMask, uint16_t aRequestCode)
{
    CheckContainer(mProperties);
    {
        // The LockedProtocol is destroyed at the end of the block, which releases the mutex before
        // MarkClean.
        const LockedProtocol locked = GetLockedProtocol();
        SendCategoryProperties(locked, aCategoryMask, aRequestCode);
    }
    MarkClean(mProperties, aCategoryMask);
}

void KsProtocolTavrixHelper::SendCategoryProperties(const LockedProtocol& aLocked, uint32_t aCategoryMask,
                                                    uint16_t aRequestCode)
{
    // unique_lock::mutex() is null for a default-built or moved-from lock. The check also refuses
    // a lock on another helper's mutex or a lock that was released.
    if (aLocked.mLock.mutex() != &mMutex || !aLocked.mLock.owns_lock()) {
        throw std::logic_error("Set category properties without holding the protocol helper's lock");
    }
    CheckContainer(mProperties);
    CheckProtocol(mProtocol);
    mProtocol->StartRequest(aRequestCode);
    // Each property is locked while its modified flag is read. Only modified ones become elements,
    // and the request is still sent when none qualifies.
    for (KestroCore::KsProperty* property : mProperties->FindPropertiesByCategories(aCategoryMask)) {
        auto propertyLock = property->Lock();
        if (property->IsModified()) {
            AddPropertyElement(*mProtocol, *property, static_cast<uint16_t>(property->GetDeviceId()));
        }
    }
    mProtocol->SendRequest();
    mProtocol->ReadAnswer();
    mProtocol->CheckAnswerCode("Get category properties", aRequestCode, 2);
}

void KsProtocolTavrixHelper::MarkCategoryClean(uint32_t aCategoryMask)
{
    MarkClean(mProperties, aCategoryMask);
}

void KsProtocolTavrixHelper::SetProperties(KestroCore::KsPropertiesContainer* aContainer,
                                           std::vector<uint16_t> aDeviceIds, int aRetries)
{
    CheckContainer(aContainer);
    for (uint16_t deviceId : aDeviceIds) {
        KestroCore::KsProperty* property = aContainer->FindPropertyByDeviceId(deviceId);
        if (property == nullptr) {
            continue;
        }
        // The mutex is taken per property, so other threads' exchanges can run between two writes.
        // A failure ends the loop, and the earlier writes stay applied.
        std::lock_guard<std::mutex> lock(mMutex);
        CheckProtocol(mProtocol);
        mProtocol->StartRequest(sWriteRequest);
        AddPropertyElement(*mProtocol, *property, deviceId);
        mProtocol->SendRequest();
        ReadAnswerWithRetries(aRetries, "Set properties error", sWriteRequest, 2);
    }
}

void KsProtocolTavrixHelper::SendCommand(uint16_t aRequestCode, int aRetries)
{
    std::lock_guard<std::mutex> lock(mMutex);
    CheckProtocol(mProtocol);
    mProtocol->StartRequest(aRequestCode);
    mProtocol->SendRequest();
    ReadAnswerWithRetries(aRetries, "Send command", aRequestCode, 0);
}

void KsProtocolTavrixHelper::SetDataMask(uint32_t aMask)
{
    std::lock_guard<std::mutex> lock(mMutex);
    CheckProtocol(mProtocol);
    mProtocol->StartRequest(sWriteRequest);
    // The mask goes out as one 4-byte value taken from memory in host byte order.
    mProtocol->AddElement(sDataMaskElement, 1, 4, &aMask, 4);
    mProtocol->SendRequest();
    mProtocol->ReadAnswer();
    mProtocol->CheckAnswerCode("Set data mask error", sWriteRequest, 2);
}

KsProtocolTavrixHelper::LockedProtocol KsProtocolTavrixHelper::GetLockedProtocol()
{
    // Constructing the unique_lock blocks until the mutex is free, and the lock moves into the
    // returned struct.
    return LockedProtocol{std::unique_lock<std::mutex>(mMutex), mProtocol};
}

KestroDevice::KsDevice* KsProtocolTavrixHelper::GetDevice() const
{
    return mDevice;
}

KsConnectionInfo* KsProtocolTavrixHelper::GetConnectionInfo() const
{
    // Read without the mutex, because these accessors only return pointers.
    return mProtocol != nullptr ? mProtocol->GetConnectionInfo() : nullptr;
}

KsConnection* KsProtocolTavrixHelper::GetInterface() const
{
    return mProtocol != nullptr ? mProtocol->GetLowerInterface() : nullptr;
}

void KsProtocolTavrixHelper::ReadAnswerWithRetries(int aRetries, const char* aText, uint16_t aRequestCode,
                                                   int aErrorCode)
{
    // Example: aRetries 2 allows up to three answer reads. A zero or negative budget rethrows the
    // first non-fatal failure.
    int budget = aRetries;
    for (;;) {
        try {
            mProtocol->ReadAnswer();
            mProtocol->CheckAnswerCode(aText, aRequestCode, aErrorCode);
            return;
        } catch (const TxComException& e) {
            if (e.IsFatal() || budget <= 0) {
                throw;
            }
            --budget;
        }
    }
}

void KsProtocolTavrixHelper::MarkClean(KestroCore::KsPropertiesContainer* aContainer, uint32_t aCategoryMask)
{
    // A null container is ignored here, unlike CheckContainer, because GetCategoryProperties has
    // already checked its own container.
    if (aContainer == nullptr) {
        return;
    }
    for (KestroCore::KsProperty* property : aContainer->FindPropertiesByCategories(aCategoryMask)) {
        auto lock = property->Lock();
        if (property->IsModified()) {
            property->SetClean();
        }
    }
}

} // namespace KestroConnection
