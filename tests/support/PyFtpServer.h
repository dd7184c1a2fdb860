#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace KestroTest {

// A real FTP server for tests: python3-pyftpdlib serving a folder on a
// loopback address and a free port (tests/support/ftp_test_server.py). The
// process is started by the constructor and stopped by the destructor.
class PyFtpServer
{
public:
    struct Options
    {
        std::string mAddress = "127.0.0.1";
        std::filesystem::path mRoot;
        std::string mUser;
        std::string mPassword;
        // Bytes per second of each data connection; 0: no limit.
        int mRate = 0;
    };

    // std::runtime_error when the server does not start.
    explicit PyFtpServer(const Options& aOptions);
    ~PyFtpServer();
    PyFtpServer(const PyFtpServer&) = delete;
    PyFtpServer& operator=(const PyFtpServer&) = delete;

    uint16_t Port() const { return mPort; }
    // "address:port".
    std::string HostAndPort() const { return mAddress + ":" + std::to_string(mPort); }

    // True when python3 can import pyftpdlib.
    static bool Available();

private:
    std::string mAddress;
    uint16_t mPort = 0;
    pid_t mPid = -1;
};

} // namespace KestroTest
