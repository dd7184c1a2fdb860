/*
 * Produces the interface list for discovery from either an installed source or getifaddrs, then
 * filters it by the allowed interface names. The process-wide settings live in one function-local
 * static guarded by a mutex. Each public call locks it only long enough to copy or change a
 * setting, so the source and the environment are read outside the lock. An allowed list set from
 * code, even an empty one, overrides the environment variable until Reset.
 */
#include "connection/KsNetworkInterfaceList.h"

#include "core/KsUtils.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace KestroConnection {

namespace {

struct Settings
{
    std::mutex mMutex;
    // Unset: the environment decides.
    std::optional<std::vector<std::string>> mAllowed;
    KsNetworkInterfaceList::Source mSource;
};

Settings& GetSettings()
{
    // Built on first use; the function-local static is initialised exactly once, even when several
    // threads call at the same time.
    static Settings settings;
    return settings;
}

std::vector<std::string> NamesFromEnvironment()
{
    std::vector<std::string> names;
    for (const std::string& piece : KestroCore::Split(KestroCore::GetEnv(KsNetworkInterfaceList::ENVIRONMENT_VARIABLE), ',')) {
        // Each comma piece is trimmed of spaces and tabs, and a blank piece is dropped, so " eth0
        // ,, lo" yields eth0 and lo.
        const size_t first = piece.find_first_not_of(" \t");
        if (first == std::string::npos) {
            continue;
        }
        const size_t last = piece.find_last_not_of(" \t");
        names.push_back(piece.substr(first, last - first + 1));
    }
    return names;
}

} // namespace

std::vector<KsNetworkInterfaceList::Entry> KsNetworkInterfaceList::GetInterfaces()
{
    Source source;
    {
        Settings& settings = GetSettings();
        std::lock_guard<std::mutex> lock(settings.mMutex);
        // The source is copied under the lock and called after the lock is released, so a slow
        // source does not block the settings. A source that calls back into this class also does
        // not deadlock on the non-recursive mutex.
        source = settings.mSource;
    }
    std::vector<Entry> entries = source ? source() : ReadSystemInterfaces();
    const std::vector<std::string> allowed = GetAllowedInterfaces();
    // An empty allowed list keeps every entry.
    if (!allowed.empty()) {
        std::erase_if(entries, [&allowed](const Entry& aEntry) {
            return std::find(allowed.begin(), allowed.end(), aEntry.mName) == allowed.end();
        });
    }
    return entries;
}

std::vector<KsNetworkInterfaceList::Entry> KsNetworkInterfaceList::ReadSystemInterfaces()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        // getifaddrs failed, so nothing has been allocated yet that would need freeing.
        throw std::system_error(errno, std::system_category(), "getifaddrs");
    }
    std::vector<Entry> entries;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // Keeps only IPv4 addresses of interfaces that are up; an entry without an address is
        // skipped.
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET || (item->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        Entry entry;
        entry.mName = item->ifa_name != nullptr ? item->ifa_name : "";
        // s_addr stays in network byte order, as Entry expects.
        entry.mAddress = reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr.s_addr;
        if (item->ifa_netmask != nullptr && item->ifa_netmask->sa_family == AF_INET) {
            entry.mNetmask = reinterpret_cast<const sockaddr_in*>(item->ifa_netmask)->sin_addr.s_addr;
        } else {
            // Without an IPv4 netmask the mask is all ones, so GetBroadcastAddress yields the
            // address itself.
            entry.mNetmask = 0xFFFFFFFFu;
        }
        entry.mLoopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
        entries.push_back(std::move(entry));
    }
    freeifaddrs(list);
    return entries;
}

void KsNetworkInterfaceList::SetAllowedInterfaces(const std::vector<std::string>& aNames)
{
    Settings& settings = GetSettings();
    std::lock_guard<std::mutex> lock(settings.mMutex);
    settings.mAllowed = aNames;
}

std::vector<std::string> KsNetworkInterfaceList::GetAllowedInterfaces()
{
    {
        Settings& settings = GetSettings();
        std::lock_guard<std::mutex> lock(settings.mMutex);
        if (settings.mAllowed.has_value()) {
            return *settings.mAllowed;
        }
    }
    // The environment is read again on each call, so a changed variable takes effect on the next
    // GetInterfaces.
    return NamesFromEnvironment();
}

void KsNetworkInterfaceList::SetSource(Source aSource)
{
    Settings& settings = GetSettings();
    std::lock_guard<std::mutex> lock(settings.mMutex);
    settings.mSource = std::move(aSource);
}

void KsNetworkInterfaceList::Reset()
{
    Settings& settings = GetSettings();
    std::lock_guard<std::mutex> lock(settings.mMutex);
    settings.mAllowed.reset();
    // An empty std::function makes GetInterfaces use ReadSystemInterfaces again.
    settings.mSource = nullptr;
}

} // namespace KestroConnection
