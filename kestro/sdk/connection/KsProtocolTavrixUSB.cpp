/*
 * Runs the request/answer protocol over USB bulk transfers on one endpoint. A protocol for the
 * first endpoint owns the USB interface and connects through the base layer. A protocol for a
 * second endpoint is built over an existing USB protocol: it reuses that protocol's USB interface,
 * only toggles its own connected flag, and counts as connected only while the shared interface is
 * open. Device identification comes from a vendor control transfer whose record fills the layer's
 * identification and the connection description.
 */
#include "connection/KsProtocolTavrixUSB.h"

#include "connection/KsConnectionInfoUsb.h"
#include "connection/KsInterfaceUsb.h"
#include "connection/KsLibUsb.h"
#include "connection/TxComException.h"

#include <algorithm>
#include <stdexcept>

namespace KestroConnection {

namespace {

KsInterfaceUsb* UsbInterfaceOf(KsConnection* aInterface)
{
    // Null is allowed here, while any other non-USB interface is refused.
    if (aInterface == nullptr) {
        return nullptr;
    }
    auto* usb = dynamic_cast<KsInterfaceUsb*>(aInterface);
    if (usb == nullptr) {
        throw std::invalid_argument("The USB protocol needs a USB interface");
    }
    return usb;
}

KsProtocolTavrixUSB* ExistingUsbProtocol(KsProtocolTavrix* aExisting)
{
    auto* existing = dynamic_cast<KsProtocolTavrixUSB*>(aExisting);
    if (existing == nullptr) {
        throw std::invalid_argument("A second USB endpoint needs an existing USB protocol");
    }
    return existing;
}

// Copies the record bytes from aBegin up to the first zero byte, or up to aEnd when the field
// holds no zero.
std::string RecordText(const KsConnectionInfoUsb::IdentificationRecord& aRecord, size_t aBegin, size_t aEnd)
{
    const auto first = aRecord.begin() + static_cast<std::ptrdiff_t>(aBegin);
    const auto last = aRecord.begin() + static_cast<std::ptrdiff_t>(aEnd);
    return std::string(first, std::find(first, last, uint8_t{0}));
}

} // namespace

KsProtocolTavrixUSB::KsProtocolTavrixUSB(KsConnectionInfo* aInfo, KsConnection* aUsbInterface)
    : KsProtocolTavrix(aInfo, aUsbInterface)
    , mUsbInterface(UsbInterfaceOf(aUsbInterface))
    , mEndpoint(DEFAULT_ENDPOINT)
    , mShared(false)
{
}

KsProtocolTavrixUSB::KsProtocolTavrixUSB(KsConnectionInfo* aInfo, KsProtocolTavrix* aExisting, uint8_t aEndpoint)
    : KsProtocolTavrix(aInfo, ExistingUsbProtocol(aExisting))
    , mUsbInterface(ExistingUsbProtocol(aExisting)->GetUsbInterface())
    , mEndpoint(aEndpoint)
    , mShared(true)
{
    // Device type and connected state are copied once. Later changes on the existing protocol
    // reach this one only through IsConnected's interface check.
    SetDeviceType(aExisting->GetDeviceType());
    SetConnected(aExisting->IsConnected());
}

KsProtocolTavrixUSB::~KsProtocolTavrixUSB() = default;

bool KsProtocolTavrixUSB::IsConnected() const
{
    if (mShared) {
        return KsProtocolTavrix::IsConnected() && mUsbInterface != nullptr && mUsbInterface->IsConnected();
    }
    return KsProtocolTavrix::IsConnected();
}

void KsProtocolTavrixUSB::Connect()
{
    if (!mShared) {
        KsProtocolTavrix::Connect();
        return;
    }
    // A shared protocol opens nothing; it only requires the borrowed interface to exist.
    if (mUsbInterface == nullptr) {
        throw KestroException::TxComException("No communication interface assign for this protocol.", 0, false);
    }
    SetConnected(true);
}

void KsProtocolTavrixUSB::Disconnect()
{
    if (!mShared) {
        KsProtocolTavrix::Disconnect();
        return;
    }
    // Only the flag is cleared, so the device stays open for the protocol that owns it.
    SetConnected(false);
}

void KsProtocolTavrixUSB::QueryDeviceInfo()
{
    CheckConnection();
    // Zero-initialised, so a short transfer leaves zero bytes that end the texts early.
    KsConnectionInfoUsb::IdentificationRecord record{};
    mUsbInterface->ControlTransfer(KsLibUsb::IDENTIFICATION_REQUEST_TYPE, KsLibUsb::IDENTIFICATION_REQUEST,
                                   record.data(), static_cast<uint32_t>(record.size()),
                                   KsLibUsb::IDENTIFICATION_TIMEOUT_MS);
    // Little-endian at offsets 16 and 17: the bytes 0x02, 0x01 give 0x0102.
    const uint16_t deviceType = static_cast<uint16_t>(record[16] | (record[17] << 8));
    SetDeviceIdentification(deviceType, RecordText(record, 40, 104), RecordText(record, 104, 200));
    SetDeviceType(deviceType);
    // Stored only when the description is a KsConnectionInfoUsb; other descriptions are left
    // unchanged.
    if (auto* info = dynamic_cast<KsConnectionInfoUsb*>(GetConnectionInfo())) {
        info->SetIdentificationRecord(record);
    }
}

void KsProtocolTavrixUSB::ReadAnswer()
{
    ReadPacketAnswer(true);
}

void KsProtocolTavrixUSB::ReadRequest()
{
    KsProtocolTavrix::ReadRequest();
}

void KsProtocolTavrixUSB::Write(uint32_t aSize)
{
    CheckConnection();
    // The size is clamped to the send buffer: for example, aSize 5000 with a 4096-byte buffer
    // sends 4096 bytes.
    mUsbInterface->Write(mEndpoint, GetSendBuffer(), std::min(aSize, GetBufferSize()));
}

uint32_t KsProtocolTavrixUSB::Read(uint32_t /*aSize*/)
{
    CheckConnection();
    return mUsbInterface->Read(mEndpoint, GetReceiveBuffer(), GetBufferSize());
}

uint8_t KsProtocolTavrixUSB::GetEndpoint() const
{
    return mEndpoint;
}

KsInterfaceUsb* KsProtocolTavrixUSB::GetUsbInterface() const
{
    return mUsbInterface;
}

} // namespace KestroConnection
