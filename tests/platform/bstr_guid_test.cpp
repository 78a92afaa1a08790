/*
 * Pins down the binary contracts of the COM types: how a BSTR lies in memory, how GUIDs turn into
 * text and back, where interface methods sit in the vtable and how VARIANT is laid out. The string
 * tests look at the raw bytes around the text as well as at what the length functions report, and
 * free what they allocate. The GUID tests compare the system-style calls with the Kry helpers on
 * the same values. Vtable positions are checked by calling through raw slots into a probe that
 * records which method ran.
 */
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>

#include "helpers.h"

namespace {

using kry_test::str;
using kry_test::u8;

// Reads the byte count stored in the four bytes before the text. The argument must be a real BSTR:
// null or an ordinary string has no such prefix.
std::uint32_t prefixOf(BSTR b) {
    std::uint32_t n;
    std::memcpy(&n, reinterpret_cast<const char*>(b) - 4, 4);
    return n;
}

TEST(Bstr, LayoutIsLengthPrefixTextAndTerminator) {
    BSTR b = SysAllocString(KrySysText(u"Vexa"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(prefixOf(b), 8u);  // bytes, not characters
    EXPECT_EQ(SysStringLen(b), 4u);
    EXPECT_EQ(SysStringByteLen(b), 8u);
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(str(b), u"Vexa");
    SysFreeString(b);
}

TEST(Bstr, EmbeddedZeroAndLengthVariants) {
    const char16_t text[] = {u'a', 0, u'b'};
    // The explicit length carries the zero in the middle along; a call that looks for the
    // terminator would stop after 'a'.
    BSTR b = SysAllocStringLen(KrySysText(text), 3);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(KryBstrView(b), std::u16string_view(text, 3));
    EXPECT_EQ(b[3], 0);
    SysFreeString(b);

    BSTR blank = SysAllocStringLen(nullptr, 5);  // room for five, zeroed here
    EXPECT_EQ(SysStringLen(blank), 5u);
    EXPECT_EQ(blank[5], 0);
    SysFreeString(blank);

    // Three bytes hold one whole UTF-16 unit, so the character length rounds down to 1 while the
    // byte length stays 3. The terminator then follows at byte 3, an odd offset.
    BSTR odd = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    EXPECT_EQ(reinterpret_cast<const char*>(odd)[3], 0);
    SysFreeString(odd);

    BSTR re = SysAllocString(KrySysText(u"old"));
    // The call replaces the string through the pointer, so re has to be read and freed by its new
    // value; the old one is gone.
    EXPECT_TRUE(SysReAllocString(&re, KrySysText(u"newer")));
    EXPECT_EQ(KryBstrView(re), u"newer");
    SysFreeString(re);
}

TEST(Bstr, NullIsTheEmptyString) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_TRUE(KryBstrView(nullptr).empty());
    SysFreeString(nullptr);

    BSTR empty = KryBstrFromView(u"");
    ASSERT_NE(empty, nullptr);  // an empty text is still a string
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], 0);
    SysFreeString(empty);
}

TEST(Bstr, ViewRoundTrip) {
    // The last character lies outside the basic plane and takes two units, which makes 13 units in
    // total and a prefix of 26 bytes.
    std::u16string text = u"Feld \u00c4cker \U0001F33E";
    BSTR b = KryBstrFromView(text);
    EXPECT_EQ(KryBstrView(b), text);
    EXPECT_EQ(prefixOf(b), text.size() * 2);
    SysFreeString(b);
}

TEST(Guid, FormatsUpperCaseBracedText) {
    // Being constexpr, this also proves that the helper can parse its text at compile time.
    constexpr GUID g = KryGuid("14915de8-df7c-475d-9584-81b7e0318aea");
    // Braced GUID text has 38 characters, and the terminator makes 39. The returned count includes
    // the terminator too.
    OLECHAR buffer[39];
    EXPECT_EQ(StringFromGUID2(g, buffer, 39), 39);
    EXPECT_EQ(str(buffer), u"{14915DE8-DF7C-475D-9584-81B7E0318AEA}");
    EXPECT_EQ(StringFromGUID2(g, buffer, 38), 0);  // no room for the terminator
    EXPECT_EQ(KryGuidToString(g), u"{14915DE8-DF7C-475D-9584-81B7E0318AEA}");

    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(g, &text), S_OK);
    EXPECT_EQ(str(text), u"{14915DE8-DF7C-475D-9584-81B7E0318AEA}");
    // StringFromCLSID allocates the text from the task allocator, so it goes back through
    // CoTaskMemFree rather than SysFreeString.
    CoTaskMemFree(text);
}

TEST(Guid, ParsesEitherCaseAndRejectsMalformedText) {
    // The registry scripts write mixed case, e.g. "{14915DE8-DF7C-475d-9584-81B7E0318AEA}".
    GUID g{};
    ASSERT_EQ(CLSIDFromString(KrySysText(u"{14915DE8-DF7C-475d-9584-81B7E0318AEA}"), &g), S_OK);
    EXPECT_EQ(g, KryGuid("14915de8-df7c-475d-9584-81b7e0318aea"));
    EXPECT_EQ(g.Data1, 0x14915DE8u);
    EXPECT_EQ(g.Data4[7], 0xEA);

    // Text of the wrong length is an invalid argument; braced text of the right
    // length that does not read as a GUID is a bad interface string.
    const struct {
        const char16_t* text;
        HRESULT hr;
    } bad[] = {
        {u"", E_INVALIDARG},
        {u"14915DE8-DF7C-475d-9584-81B7E0318AEA", E_INVALIDARG},
        {u"{14915DE8-DF7C-475d-9584-81B7E0318AE}", E_INVALIDARG},
        {u"{14915DE8-DF7C-475d-9584-81B7E0318AEAA}", E_INVALIDARG},
        {u"{14915DE8+DF7C-475d-9584-81B7E0318AEA}", CO_E_IIDSTRING},
        {u"{14915DE8-DF7C-475d-9584-81B7E0318AEG}", CO_E_IIDSTRING},
        {u"{14915DE8-DF7C-475d-958481B7-E0318AEA}", CO_E_IIDSTRING},
    };
    // The first four rows have 0, 36, 37 and 39 characters and fail on length. The other three
    // have the right 38 but contain a plus for a hyphen, a G that is no hex digit, and a hyphen in
    // the wrong place.
    for (const auto& c : bad) {
        IID iid{};
        EXPECT_EQ(IIDFromString(KrySysText(c.text), &iid), c.hr) << u8(c.text);
        // The null destination shows that malformed text is refused without needing anywhere to
        // store a result.
        EXPECT_FALSE(KryGuidFromString(c.text, nullptr)) << u8(c.text);
    }
    // Null text succeeds and yields GUID_NULL. g still holds the GUID parsed above, so the
    // comparison proves that it was overwritten.
    EXPECT_EQ(IIDFromString(nullptr, &g), S_OK);
    EXPECT_EQ(g, GUID_NULL);
}

TEST(Guid, RoundTripThroughText) {
    // The fields mix leading zeros (0x0123, 0x00) with set top bits (0xDEADBEEF, 0xFF), so lost
    // padding or sign extension would show up.
    GUID g{0xDEADBEEF, 0x0123, 0xABCD, {0x00, 0xFF, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};
    GUID back{};
    ASSERT_TRUE(KryGuidFromString(KryGuidToString(g), &back));
    EXPECT_EQ(back, g);
}

TEST(Interfaces, WellKnownIids) {
    EXPECT_EQ(KryGuidToString(IID_IUnknown), u"{00000000-0000-0000-C000-000000000046}");
    EXPECT_EQ(KryGuidToString(IID_IClassFactory), u"{00000001-0000-0000-C000-000000000046}");
    EXPECT_EQ(KryGuidToString(IID_IDispatch), u"{00020400-0000-0000-C000-000000000046}");
    EXPECT_EQ(KryGuidToString(IID_IEnumVARIANT), u"{00020404-0000-0000-C000-000000000046}");
    EXPECT_EQ(KryGuidToString(IID_ISupportErrorInfo), u"{DF0B3D60-548F-101B-8E65-08002B2BD119}");
    EXPECT_EQ(KryGuidToString(IID_IErrorInfo), u"{1CF2B120-547D-101B-8E65-08002B2BD119}");
    EXPECT_EQ(KryGuidToString(IID_ICreateErrorInfo), u"{22F03340-547D-101B-8E65-08002B2BD119}");
    EXPECT_EQ(KryIidOf<IDispatch>(), IID_IDispatch);
}

// Method positions are the ABI: check the ones callers depend on through a
// recording implementation called through base pointers.
struct PositionProbe final : IEnumVARIANT {
    int last = -1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return last = 0, S_OK; }
    ULONG STDMETHODCALLTYPE AddRef() override { return last = 1, 1; }
    ULONG STDMETHODCALLTYPE Release() override { return last = 2, 1; }
    HRESULT STDMETHODCALLTYPE Next(ULONG, VARIANT*, ULONG*) override { return last = 3, S_OK; }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return last = 4, S_OK; }
    HRESULT STDMETHODCALLTYPE Reset() override { return last = 5, S_OK; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return last = 6, S_OK; }
};

// The object must be passed as an IEnumVARIANT pointer, since the void pointer is cast back
// through that type. Only slots 4 and 5 are called; for another index the result is whatever was
// recorded before.
int callSlot(void* object, int index) {
    // Calls the method at a vtable position and reports which one ran.
    auto** vtable = *reinterpret_cast<void***>(object);
    auto* probe = static_cast<PositionProbe*>(static_cast<IEnumVARIANT*>(object));
    switch (index) {
    // The object goes in explicitly as the hidden first argument, and the function type has to
    // match the method in that slot, here Skip with its ULONG.
    case 4: reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*, ULONG)>(vtable[4])(object, 1); break;
    case 5: reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(void*)>(vtable[5])(object); break;
    default: break;
    }
    return probe->last;
}

TEST(Interfaces, VtablePositionsFollowDeclarationOrder) {
    PositionProbe probe;
    IEnumVARIANT* e = &probe;
    EXPECT_EQ(callSlot(e, 4), 4);
    EXPECT_EQ(callSlot(e, 5), 5);
    static_assert(sizeof(IUnknown) == sizeof(void*), "interfaces hold nothing but the table pointer");
    static_assert(sizeof(IErrorInfo) == sizeof(void*));
}

TEST(Variant, WindowsLayout) {
    // 24 bytes with 64-bit pointers, 16 with 32-bit ones: the record pair follows the value.
    static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*));
    static_assert(offsetof(VARIANT, vt) == 0);
    // The value starts at 8 because vt and three reserved 16-bit words come first.
    static_assert(offsetof(VARIANT, bstrVal) == 8);
    static_assert(offsetof(VARIANT, pRecInfo) == 8 + sizeof(void*));
    static_assert(sizeof(DECIMAL) == 16);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

}  // namespace
