// Lists the SPI adapter channels the way the program finds them: through the
// default library search, with no folder set. Placed in a folder beside the
// stand-in adapter libraries, it finds those as the program folder's.
// Prints one display name per line; exits 1 with the error on failure.

#include "connection/KsConnectionInfo.h"
#include "connection/KsSpiFTDI.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

int main()
{
    try {
        std::vector<KestroConnection::KsConnectionInfo*> list = KestroConnection::KsSpiFTDI::GetDeviceList();
        for (KestroConnection::KsConnectionInfo* entry : list) {
            std::unique_ptr<KestroConnection::KsConnectionInfo> owned(entry);
            std::printf("%s\n", owned->GetDisplayName().c_str());
        }
        return 0;
    } catch (const std::exception& error) {
        std::printf("error: %s\n", error.what());
        return 1;
    }
}
