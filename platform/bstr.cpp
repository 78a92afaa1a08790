// Automation strings: [u32 byte length][characters][u16 zero], the pointer
// handed out being the first character.
#include <cstdlib>
#include <cstring>

#include "platform/detail_text.h"
#include "platform/oleauto.h"

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);
// Leaves room for the prefix and terminator, so the whole block stays below 2^31 bytes.
constexpr UINT kMaxBytes = 0x7FFFFFF0u;

// Two characters take 4 + 4 + 2 = 10 bytes, with 4 stored in the prefix. Zero bytes give an empty
// string, not null; null data with a size gives zeroed characters.
BSTR allocBytes(const void* data, UINT bytes) {
    if (bytes > kMaxBytes) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    std::uint32_t length = bytes;
    std::memcpy(block, &length, kPrefix);
    if (data && bytes)
        std::memcpy(block + kPrefix, data, bytes);
    else if (bytes)
        std::memset(block + kPrefix, 0, bytes);  // no stale heap bytes in a string
    // Written byte by byte because the length may be odd, which would misalign a 16-bit store.
    block[kPrefix + bytes] = 0;
    block[kPrefix + bytes + 1] = 0;
    return reinterpret_cast<BSTR>(block + kPrefix);
}

unsigned char* blockOf(BSTR s) { return reinterpret_cast<unsigned char*>(s) - kPrefix; }

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    std::size_t n = kry_platform::textLength(psz);
    if (n > kMaxBytes / sizeof(OLECHAR)) return nullptr;
    return allocBytes(psz, static_cast<UINT>(n * sizeof(OLECHAR)));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    if (ui > kMaxBytes / sizeof(OLECHAR)) return nullptr;
    return allocBytes(strIn, ui * static_cast<UINT>(sizeof(OLECHAR)));
}

// Copies raw bytes without conversion. An odd length is kept, but SysStringLen rounds down: 5
// bytes count as 2 characters.
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return allocBytes(psz, len); }

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr) return FALSE;
    // The copy is made before the old string is freed, so psz may point into *pbstr and a failure
    // leaves *pbstr unchanged.
    BSTR fresh = SysAllocStringLen(psz, len);
    if (!fresh) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!pbstr) return FALSE;
    std::size_t n = kry_platform::textLength(psz);
    if (n > kMaxBytes / sizeof(OLECHAR)) return FALSE;
    return SysReAllocStringLen(pbstr, psz ? psz : u"", static_cast<UINT>(n));
}

void SysFreeString(BSTR bstrString) {
    if (bstrString) std::free(blockOf(bstrString));
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    std::uint32_t length;
    std::memcpy(&length, blockOf(bstr), kPrefix);
    return length;
}

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

// The pointer must be a BSTR despite its type, since the length is read from the bytes before it.
// Embedded zeros stay in the view.
std::u16string_view KryBstrView(const OLECHAR* bstr) {
    if (!bstr) return {};
    return std::u16string_view(bstr, SysStringLen(const_cast<BSTR>(bstr)));
}

BSTR KryBstrFromView(std::u16string_view text) {
    // Checked before the cast to UINT, which could otherwise cut off a large size.
    if (text.size() > kMaxBytes / sizeof(OLECHAR)) return nullptr;
    return allocBytes(text.data(), static_cast<UINT>(text.size() * sizeof(OLECHAR)));
}
