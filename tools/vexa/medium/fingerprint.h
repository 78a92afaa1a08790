#pragma once
// The fingerprint of a file's contents, by which an import knows a datalog it stored
// before under any name: its size and a 128-bit hash of its bytes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa {

struct Fingerprint {
    std::uint64_t size = 0;
    std::string hash;  // 32 hexadecimal digits
};

// Reads the whole file; fails with a message naming it.
Fingerprint FingerprintOf(const std::string& path);
// The fingerprint of the file's first bytes, up to limit (the whole file when it is
// shorter): that of a datalog before the console wrote on.
Fingerprint FingerprintOfStart(const std::string& path, std::uint64_t limit);

// The fingerprint of bytes taken in piece by piece, however they are cut: that of a
// file holding them all (for a reading that takes in the file's bytes anyway).
class FingerprintHasher {
public:
    FingerprintHasher();
    void Add(const unsigned char* data, std::size_t size);
    std::uint64_t Size() const { return total_; }
    Fingerprint Result() const;

private:
    // Four lanes for each half, so that the loop runs at memory speed.
    std::uint64_t a_[4];
    std::uint64_t b_[4];
    unsigned char tail_[32];
    std::size_t tailSize_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace vexa
