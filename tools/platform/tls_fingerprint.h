// The SHA-256 fingerprint of a collector's certificate as the TLS sessions compare it, on every system.
#pragma once

#include <cctype>
#include <string>

namespace zephlog::platform {

// A fingerprint as given to --tls-fingerprint (colons and either case allowed), as lowercase hex.
inline std::string normal_fingerprint(const std::string &given) {
    std::string hex;
    for (char c : given) {
        if (c != ':') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

}  // namespace zephlog::platform
