/*
 * Binds the receive-only UDP data stream to the shared datagram layer under the carrier name
 * "UDP", with one answer per datagram.
 */
#include "connection/KsProtocolTavrixEthernetUDP.h"

namespace KestroConnection {

KsProtocolTavrixEthernetUDP::KsProtocolTavrixEthernetUDP(KsConnectionInfo* aInfo, KsConnection* aLowerInterface)
    : KsProtocolTavrixEthernetDatagram(aInfo, aLowerInterface, "UDP")
{
}

KsProtocolTavrixEthernetUDP::~KsProtocolTavrixEthernetUDP() = default;

void KsProtocolTavrixEthernetUDP::Write(uint32_t /*aSize*/)
{
}

void KsProtocolTavrixEthernetUDP::ReadAnswer()
{
    ReadPacketAnswer(false);
}

} // namespace KestroConnection
