#include "device/KsBufferStreamer.h"

#include "core/EchoBuffer.h"

namespace KestroConnection {

// The echo instance, used by every engine client.
template class KsBufferStreamer<EchoBuffer>;

} // namespace KestroConnection
