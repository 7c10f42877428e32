/*
 * Asks the environment and the C library about the proxy, the account, the memory and the network.
 * The functions keep no state and need no order of calls; failure shows as an empty optional, 0 or
 * false. Only the proxy goes through stages: SystemProxy picks the variable, ParseProxyValue cuts
 * its text, and ValidPort judges the port.
 */
#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace isopow::platform {

namespace {

// A port is 1 to 5 decimal digits with a value from 1 to 65535; anything
// else is no port at all.
std::string ValidPort(const std::string& text) {
    // The digit test shuts out signs and blanks that strtol would accept, and five digits keep the
    // value within 99999.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return {};
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535 ? text : std::string();
}

}  // namespace

std::optional<ProxySetting> ParseProxyValue(const std::string& value) {
    constexpr const char* Blanks = " \t\r\n";
    const auto first = value.find_first_not_of(Blanks);
    if (first == std::string::npos) return std::nullopt;
    std::string rest = value.substr(first, value.find_last_not_of(Blanks) - first + 1);

    const auto scheme = rest.find("://");
    if (scheme != std::string::npos && rest.find('/') > scheme) rest.erase(0, scheme + 3);

    // [user[:password]@]host[:port], up to the path, query or fragment; the
    // user information ends at its last '@'.
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    const auto at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);

    ProxySetting proxy;
    std::string after;  // what follows the host: empty or ":port"
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        proxy.host = authority.substr(1, close - 1);
        after = authority.substr(close + 1);
    } else {
        // "proxy:3128" gives the host "proxy" and ":3128" to check; without a colon the whole text
        // is the host.
        const auto colon = authority.find(':');
        proxy.host = authority.substr(0, colon);
        if (colon != std::string::npos) after = authority.substr(colon);
    }
    if (proxy.host.empty()) return std::nullopt;
    if (!after.empty() && after[0] == ':') proxy.port = ValidPort(after.substr(1));
    return proxy;
}

std::optional<ProxySetting> SystemProxy() {
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
        const char* value = std::getenv(name);
        // The first non-empty variable decides, even when no host can be parsed from it.
        if (value != nullptr && *value != '\0') return ParseProxyValue(value);
    }
    return std::nullopt;
}

std::optional<std::string> RegisteredOwner() {
    // sysconf may give -1 for no fixed limit; the buffer then starts at 1024 bytes and doubles
    // while the lookup answers ERANGE.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int error;
    while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // An account without an entry is no error: the call returns 0 and leaves `found` null.
    if (error != 0 || found == nullptr) return std::nullopt;
    if (found->pw_gecos != nullptr) {
        std::string gecos = found->pw_gecos;
        gecos = gecos.substr(0, gecos.find(','));
        if (!gecos.empty()) return gecos;
    }
    return std::string(found->pw_name != nullptr ? found->pw_name : "");
}

uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    // Both factors are widened first, so the product does not overflow a 32-bit long.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

}  // namespace isopow::platform

namespace isopow::platform {

bool NetworkOnline() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool online = false;
    for (const ifaddrs* a = list; a && !online; a = a->ifa_next) {
        // An interface may be listed without an address, so the pointer is tested before its
        // family.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = a->ifa_flags;
        online = (flags & IFF_UP) && !(flags & IFF_LOOPBACK);
    }
    ::freeifaddrs(list);
    return online;
}

}  // namespace isopow::platform
