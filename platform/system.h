#pragma once
#include <cstdint>
// Facts about the user and the system that the settings start from.
#include <optional>
#include <string>

namespace isopow::platform {

struct ProxySetting {
    std::string host;
    std::string port;  // may be empty
};

// The system proxy from the http_proxy (then HTTP_PROXY) environment value,
// "[scheme://][user[:password]@]host[:port][/...]" reduced to host and port
// (an IPv6 host in brackets); a port that is not a number from 1 to 65535
// is dropped whole.
// None when neither variable is set to a non-empty value or no host remains.
std::optional<ProxySetting> SystemProxy();

// Parses one proxy value as above (exposed for tests).
std::optional<ProxySetting> ParseProxyValue(const std::string& value);

// The account's full name: the first comma-separated field of the passwd
// comment, or the login name when that is empty. None when the account
// cannot be looked up.
std::optional<std::string> RegisteredOwner();

// True when a network interface other than loopback is up and has an IPv4
// address: the computer may reach the internet.
bool NetworkOnline();

// Bytes of physical memory of the machine (0 when unknown).
uint64_t PhysicalMemoryBytes();

}  // namespace isopow::platform
