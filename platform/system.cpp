#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace isopow::platform {

std::optional<ProxySetting> ParseProxyValue(const std::string& value) {
    constexpr const char* kBlanks = " \t\r\n";
    const auto first = value.find_first_not_of(kBlanks);
    if (first == std::string::npos) return std::nullopt;
    std::string rest = value.substr(first, value.find_last_not_of(kBlanks) - first + 1);

    const auto scheme = rest.find("://");
    if (scheme != std::string::npos && rest.find('/') > scheme) rest.erase(0, scheme + 3);

    // The user information ends at the last '@' before the path.
    const auto at = rest.rfind('@', rest.find('/'));
    if (at != std::string::npos) rest.erase(0, at + 1);

    ProxySetting proxy;
    size_t pos;
    if (!rest.empty() && rest[0] == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return std::nullopt;
        proxy.host = rest.substr(1, close - 1);
        pos = close + 1;
    } else {
        pos = rest.find_first_of(":/");
        if (pos == std::string::npos) pos = rest.size();
        proxy.host = rest.substr(0, pos);
    }
    if (proxy.host.empty()) return std::nullopt;
    if (pos < rest.size() && rest[pos] == ':') {
        const auto portEnd = rest.find('/', pos + 1);
        proxy.port = rest.substr(pos + 1, portEnd == std::string::npos ? std::string::npos
                                                                        : portEnd - pos - 1);
    }
    return proxy;
}

std::optional<ProxySetting> SystemProxy() {
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return ParseProxyValue(value);
    }
    return std::nullopt;
}

std::optional<std::string> RegisteredOwner() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int error;
    while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (error != 0 || found == nullptr) return std::nullopt;
    if (found->pw_gecos != nullptr) {
        std::string gecos = found->pw_gecos;
        gecos = gecos.substr(0, gecos.find(','));
        if (!gecos.empty()) return gecos;
    }
    return std::string(found->pw_name != nullptr ? found->pw_name : "");
}

}  // namespace isopow::platform
