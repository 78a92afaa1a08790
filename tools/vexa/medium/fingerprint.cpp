// File fingerprints: two independent 64-bit lanes of multiply-rotate mixing over the
// file's 8-byte words (little endian), finished with the length. Not a cryptographic
// hash: it tells apart the datalogs of a farm, not files made to collide.
#include "tools/vexa/medium/fingerprint.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"

namespace vexa {

namespace {

// Hashes bytes in 32-byte blocks into two sets of four accumulators, keeps an unfinished block as
// a tail, and folds accumulators, tail and length into 32 hex digits. The result does not depend
// on how the bytes were split between calls of Add. The file functions feed the same hasher from a
// memory map or from buffered reads, so both ways give equal fingerprints. Changing a constant, a
// rotation or the order of the steps changes the results.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;

// r must lie between 1 and 63, because a shift by 64 is undefined. The callers here stay between 1
// and 36.
inline std::uint64_t Rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
inline std::uint64_t Round(std::uint64_t acc, std::uint64_t word) {
    acc += word * kPrime2;
    acc = Rotl(acc, 31);
    return acc * kPrime1;
}
inline std::uint64_t Avalanche(std::uint64_t h) {
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

// Built byte by byte from the highest down, so the value is the same on any byte order and p needs
// no alignment. The bytes 01 02 followed by six zeros give 0x0201.
inline std::uint64_t Word(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// One block of 32 bytes into the lanes.
inline void MixBlock(std::uint64_t* a, std::uint64_t* b, const unsigned char* p) {
    for (int i = 0; i < 4; ++i) {
        std::uint64_t w = Word(p + 8 * i);
        a[i] = Round(a[i], w);
        b[i] = Round(b[i], Rotl(w, 17) ^ kPrime3);
    }
}

}  // namespace

FingerprintHasher::FingerprintHasher()
    : a_{kPrime1, kPrime2, kPrime3, kPrime1 ^ kPrime2}, b_{~kPrime1, ~kPrime2, ~kPrime3, kPrime3 ^ kPrime2} {}

void FingerprintHasher::Add(const unsigned char* p, std::size_t n) {
    total_ += n;
    // A tail from an earlier call is filled to 32 bytes first. With 20 bytes kept and 50 added, 12
    // complete the block, 32 go through the bulk loop and 6 become the new tail.
    if (tailSize_) {
        while (n && tailSize_ < 32) tail_[tailSize_++] = *p++, --n;
        if (tailSize_ < 32) return;
        MixBlock(a_, b_, tail_);
        tailSize_ = 0;
    }
    // The lanes in locals while the bulk goes through: the bytes read may alias the
    // members, the locals stay in registers.
    std::uint64_t a[4], b[4];
    std::memcpy(a, a_, sizeof a);
    std::memcpy(b, b_, sizeof b);
    for (; n >= 32; p += 32, n -= 32) MixBlock(a, b, p);
    std::memcpy(a_, a, sizeof a);
    std::memcpy(b_, b, sizeof b);
    // The loop above leaves n below 32, so the rest fits the tail; it may be 0.
    std::memcpy(tail_, p, n);
    tailSize_ = n;
}

// Works on copies and leaves the state alone, so more bytes can be added afterwards.
Fingerprint FingerprintHasher::Result() const {
    std::uint64_t ha = total_ * kPrime3, hb = ~total_ * kPrime1;
    for (int i = 0; i < 4; ++i) {
        ha = Round(ha ^ Rotl(a_[i], 7 * i + 1), b_[(i + 1) % 4]);
        hb = Round(hb ^ Rotl(b_[i], 11 * i + 3), a_[(i + 2) % 4]);
    }
    for (std::size_t i = 0; i < tailSize_; ++i) {
        // The index goes in above the byte's own eight bits, so equal bytes at different places
        // count differently: byte 5 at index 2 enters as 0x205 here and as 0x20005 below.
        ha = Round(ha, tail_[i] + (static_cast<std::uint64_t>(i) << 8));
        hb = Round(hb, tail_[i] ^ (static_cast<std::uint64_t>(i) << 16));
    }
    // Two zero-padded halves of 16 hex digits and the terminating null.
    char out[33];
    std::snprintf(out, sizeof out, "%016llx%016llx", static_cast<unsigned long long>(Avalanche(ha)),
                  static_cast<unsigned long long>(Avalanche(hb ^ ha)));
    return Fingerprint{total_, out};
}

Fingerprint FingerprintOf(const std::string& path) {
#ifndef _WIN32
    // Mapped, the file's pages are read where the page cache holds them, not copied.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        // An empty file cannot be mapped, so it goes to the buffered reading below, as do other
        // kinds of file and a failed mapping.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            auto size = static_cast<std::size_t>(st.st_size);
            void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                ::madvise(map, size, MADV_SEQUENTIAL);
                FingerprintHasher h;
                h.Add(static_cast<const unsigned char*>(map), size);
                ::munmap(map, size);
                ::close(fd);
                return h.Result();
            }
        }
        ::close(fd);
    }
#endif
    std::FILE* f = OpenFile(path, "rb");
    if (!f) Fail(path + ": cannot read: " + std::strerror(errno));
    FingerprintHasher h;
    std::vector<unsigned char> buffer(1 << 20);
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) h.Add(buffer.data(), n);
    // The error flag belongs to the stream and has to be read before fclose.
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) Fail(path + ": cannot read: read error");
    return h.Result();
}

Fingerprint FingerprintOfStart(const std::string& path, std::uint64_t limit) {
    std::FILE* f = OpenFile(path, "rb");
    if (!f) Fail(path + ": cannot read: " + std::strerror(errno));
    FingerprintHasher h;
    std::vector<unsigned char> buffer(1 << 20);
    std::size_t n;
    // Each read is capped at what is left of the limit: for 1,500,000 the first takes up to
    // 1,048,576 bytes and the next up to 451,424. A shorter file ends the loop when fread returns
    // 0, and a limit of 0 reads nothing.
    while (h.Size() < limit &&
           (n = std::fread(buffer.data(), 1, static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - h.Size())),
                           f)) > 0)
        h.Add(buffer.data(), n);
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) Fail(path + ": cannot read: read error");
    return h.Result();
}

}  // namespace vexa
