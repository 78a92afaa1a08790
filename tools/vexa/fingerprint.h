#pragma once
// The fingerprint of a file's contents, by which an import knows a datalog it stored
// before under any name: its size and a 128-bit hash of its bytes.

#include <cstdint>
#include <string>

namespace vexa {

struct Fingerprint {
    std::uint64_t size = 0;
    std::string hash;  // 32 hexadecimal digits
};

// Reads the whole file; fails with a message naming it.
Fingerprint FingerprintOf(const std::string& path);

}  // namespace vexa
