/*
 * Checks how VARIANT values are converted, copied and cleared. Most tests build a source value,
 * convert it through changeType, which fixes the locale, and compare the status and the result.
 * text and dateOf make sources, and asText converts to text, checks success and frees the result.
 * Ownership is followed with Object, whose public reference count shows each reference taken or
 * given back. A target must be initialised before its first conversion, since converting into a
 * variant releases what it held.
 */
#include <gtest/gtest.h>

#include "helpers.h"

namespace {

using kry_test::Bstr;
using kry_test::u8;

// Conversions in English (United States): the system's answers depend on the
// locale, and the stand-in always answers for that one (it ignores the lcid).
constexpr LCID kEnglishUnitedStates = 0x0409;
HRESULT changeType(VARIANT* dest, const VARIANT* source, USHORT flags, VARTYPE vt) {
    return VariantChangeTypeEx(dest, source, kEnglishUnitedStates, flags, vt);
}

// Wraps the BSTR without copying it. If a Bstr object owns the text, it must outlive the variant,
// and the variant must not be cleared. If the text comes fresh from SysAllocString, the variant
// owns it and has to be cleared or converted in place.
VARIANT text(BSTR b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = b;
    return v;
}

// The value is compared only when hr is S_OK. The failing cases carry a 0 that is not looked at.
struct ToI4Case {
    std::u16string input;
    HRESULT hr;
    LONG value;
};

TEST(VariantChangeType, TextToI4) {
    // Text that is no number gives a type mismatch, while a well-formed number outside the 32-bit
    // range gives an overflow. The lowest value is written as -2147483647 - 1 because the literal
    // 2147483648 does not fit an int before the minus applies.
    const ToI4Case cases[] = {
        {u"1300000000", S_OK, 1300000000},
        {u"  42 ", S_OK, 42},
        {u"\t-17\t", S_OK, -17},
        {u"+5", S_OK, 5},
        {u"2147483647", S_OK, 2147483647},
        {u"-2147483648", S_OK, -2147483647 - 1},
        {u"1,000", S_OK, 1000},   // en-US grouping
        {u"2.5", S_OK, 2},        // halves go to the even neighbour
        {u"3.5", S_OK, 4},
        {u"1e3", S_OK, 1000},
        {u"", DISP_E_TYPEMISMATCH, 0},
        {u"   ", DISP_E_TYPEMISMATCH, 0},
        {u"abc", DISP_E_TYPEMISMATCH, 0},
        {u"12abc", DISP_E_TYPEMISMATCH, 0},
        {u"1 2", DISP_E_TYPEMISMATCH, 0},
        {u"-", DISP_E_TYPEMISMATCH, 0},
        {u"2147483648", DISP_E_OVERFLOW, 0},
        {u"-2147483649", DISP_E_OVERFLOW, 0},
        {u"99999999999999999999999", DISP_E_OVERFLOW, 0},
        {u"1e400", DISP_E_OVERFLOW, 0},
    };
    for (const auto& c : cases) {
        Bstr b(c.input);
        VARIANT src = text(b.get());
        VARIANT dst;
        VariantInit(&dst);
        EXPECT_EQ(changeType(&dst, &src, 0, VT_I4), c.hr) << '"' << u8(c.input) << '"';
        if (c.hr == S_OK) {
            EXPECT_EQ(dst.vt, VT_I4);
            EXPECT_EQ(dst.lVal, c.value) << u8(c.input);
        } else {
            EXPECT_EQ(dst.vt, VT_EMPTY) << "a failed conversion leaves the target alone";
        }
    }
}

TEST(VariantChangeType, TextToR8) {
    // Too small and too large are treated differently: 1e-400 becomes 0 with success, while 1e999
    // is an overflow. An exponent without digits, as in "1e", is malformed text.
    struct {
        std::u16string input;
        HRESULT hr;
        double value;
    } cases[] = {
        {u"300", S_OK, 300.0},      {u" 2.75 ", S_OK, 2.75},     {u"-0.5", S_OK, -0.5},
        {u".25", S_OK, 0.25},       {u"1.5E2", S_OK, 150.0},     {u"1e-400", S_OK, 0.0},
        {u"", DISP_E_TYPEMISMATCH, 0}, {u"1.2.3", DISP_E_TYPEMISMATCH, 0}, {u"1e", DISP_E_TYPEMISMATCH, 0},
        {u"1e999", DISP_E_OVERFLOW, 0},
    };
    for (const auto& c : cases) {
        Bstr b(c.input);
        VARIANT src = text(b.get());
        VARIANT dst;
        VariantInit(&dst);
        EXPECT_EQ(changeType(&dst, &src, 0, VT_R8), c.hr) << u8(c.input);
        if (c.hr == S_OK) {
            EXPECT_DOUBLE_EQ(dst.dblVal, c.value) << u8(c.input);
        }
    }
}

TEST(VariantChangeType, IntegersToI4AndI2) {
    VARIANT src, dst;
    VariantInit(&dst);
    src.vt = VT_I2;
    src.iVal = -300;
    ASSERT_EQ(changeType(&dst, &src, 0, VT_I4), S_OK);
    EXPECT_EQ(dst.vt, VT_I4);
    EXPECT_EQ(dst.lVal, -300);

    // src holds plain numbers throughout this test, so it can be given a new type by assignment,
    // with nothing to free.
    src.vt = VT_I4;
    src.lVal = 70000;
    EXPECT_EQ(changeType(&dst, &src, 0, VT_I2), DISP_E_OVERFLOW);
    src.lVal = -32768;
    ASSERT_EQ(changeType(&dst, &src, 0, VT_I2), S_OK);
    EXPECT_EQ(dst.iVal, -32768);

    src.vt = VT_R8;
    // Rounding comes before the range check: 2147483647.4 rounds to the largest LONG and fits,
    // while 2147483647.6 rounds to 2147483648 and overflows.
    src.dblVal = 2147483647.4;
    ASSERT_EQ(changeType(&dst, &src, 0, VT_I4), S_OK);
    EXPECT_EQ(dst.lVal, 2147483647);
    src.dblVal = 2147483647.6;
    EXPECT_EQ(changeType(&dst, &src, 0, VT_I4), DISP_E_OVERFLOW);
}

// Returns a marker text on failure, so the caller's comparison fails along with the check here.
std::u16string asText(const VARIANT& src, USHORT flags = 0) {
    VARIANT dst;
    VariantInit(&dst);
    HRESULT hr = changeType(&dst, &src, flags, VT_BSTR);
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) return u"<failed>";
    // The characters are copied before VariantClear frees the BSTR they are read from.
    std::u16string out(KryBstrView(dst.bstrVal));
    VariantClear(&dst);
    return out;
}

// A DATE counts days from 30 December 1899, with the time of day as the fraction: 0.25 is 6 in the
// morning.
VARIANT dateOf(double d) {
    VARIANT v;
    v.vt = VT_DATE;
    v.date = d;
    return v;
}

TEST(VariantChangeType, DateToTextAsEnglishUnitedStates) {
    EXPECT_EQ(asText(dateOf(KryDateFromUnixSeconds(1300000000))), u"3/13/2011 7:06:40 AM");
    EXPECT_EQ(asText(dateOf(KryDateFromUnixSeconds(0))), u"1/1/1970");  // midnight: the date alone
    EXPECT_EQ(asText(dateOf(KryDateFromUnixSeconds(12 * 3600))), u"1/1/1970 12:00:00 PM");
    EXPECT_EQ(asText(dateOf(KryDateFromUnixSeconds(30))), u"1/1/1970 12:00:30 AM");
    EXPECT_EQ(asText(dateOf(KryDateFromUnixSeconds(23 * 3600 + 59 * 60 + 59))), u"1/1/1970 11:59:59 PM");
    // Adds 0.4 of a second to the last second of the day. It must round down to 11:59:59 and not
    // carry into the next day.
    EXPECT_EQ(asText(dateOf(KryDateFromUnixSeconds(86400 - 1) + 0.4 / 86400)), u"1/1/1970 11:59:59 PM");
    EXPECT_EQ(asText(dateOf(0.25)), u"6:00:00 AM");     // day 0: the time alone
    EXPECT_EQ(asText(dateOf(0.0)), u"12:00:00 AM");
    // In a negative date the fraction still counts forward from midnight. -1.25 is day -1, 29
    // December 1899, plus 0.25 of a day, which gives 6 AM and not 6 PM of the day before.
    EXPECT_EQ(asText(dateOf(-1.25)), u"12/29/1899 6:00:00 AM");
    EXPECT_EQ(asText(dateOf(2958465.0)), u"12/31/9999");

    VARIANT dst;
    VariantInit(&dst);
    VARIANT huge = dateOf(1e12);
    EXPECT_EQ(changeType(&dst, &huge, 0, VT_BSTR), E_INVALIDARG);
}

TEST(VariantChangeType, TextToDateReadsWhatItWrites) {
    for (const char16_t* t : {u"3/13/2011 7:06:40 AM", u"1/1/1970", u"12/31/9999 11:59:59 PM", u"6:00:00 AM"}) {
        Bstr b(t);
        VARIANT src = text(b.get());
        VARIANT date;
        VariantInit(&date);
        // Text goes to a date and back again, and must come out exactly as it went in. That covers
        // a date alone, a time alone and both together.
        ASSERT_EQ(changeType(&date, &src, 0, VT_DATE), S_OK) << u8(t);
        EXPECT_EQ(asText(date), t);
    }
    Bstr iso(u"2011-03-13 07:06:40");
    VARIANT src = text(iso.get());
    VARIANT date;
    VariantInit(&date);
    ASSERT_EQ(changeType(&date, &src, 0, VT_DATE), S_OK);
    EXPECT_DOUBLE_EQ(date.date, KryDateFromUnixSeconds(1300000000));
    // A first number that cannot be a month makes the text day first.
    Bstr dayFirst(u"13/1/2011");
    src = text(dayFirst.get());
    ASSERT_EQ(changeType(&date, &src, 0, VT_DATE), S_OK);
    EXPECT_EQ(asText(date), u"1/13/2011");
    // Covers an empty text, a month and day that fit in neither order, a day February does not
    // have, an hour out of range, a plain word and a wrong AM/PM mark.
    for (const char16_t* t : {u"", u"13/13/2011", u"2/30/2011", u"1/1/2011 25:00", u"soon", u"1/1/2011 7:00 XM"}) {
        Bstr b(t);
        VARIANT s = text(b.get());
        EXPECT_EQ(changeType(&date, &s, 0, VT_DATE), DISP_E_TYPEMISMATCH) << u8(t);
    }
}

TEST(VariantChangeType, NumbersAndBooleansToText) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = -1300000000;
    EXPECT_EQ(asText(v), u"-1300000000");
    v.vt = VT_R8;
    v.dblVal = 1.5;
    EXPECT_EQ(asText(v), u"1.5");
    v.dblVal = 0.1;
    EXPECT_EQ(asText(v), u"0.1");
    v.dblVal = 1.0 / 3.0;
    // Doubles are written with 15 significant digits. That is also why 0.1 comes out short,
    // without the digits of its inexact binary value.
    EXPECT_EQ(asText(v), u"0.333333333333333");
    v.dblVal = 1e20;
    EXPECT_EQ(asText(v), u"1E+20");
    v.dblVal = -0.0;
    EXPECT_EQ(asText(v), u"0");
    v.vt = VT_BOOL;
    // VARIANT_TRUE is -1, and without the flag the number is what gets written. VARIANT_ALPHABOOL
    // asks for the word.
    v.boolVal = VARIANT_TRUE;
    EXPECT_EQ(asText(v), u"-1");
    EXPECT_EQ(asText(v, VARIANT_ALPHABOOL), u"True");
    v.boolVal = VARIANT_FALSE;
    EXPECT_EQ(asText(v), u"0");
    EXPECT_EQ(asText(v, VARIANT_ALPHABOOL), u"False");
    v.vt = VT_EMPTY;
    EXPECT_EQ(asText(v), u"");

    // Text to a boolean: the word alone in either case, or a number.
    const struct {
        const char16_t* text;
        HRESULT hr;
        VARIANT_BOOL value;
    } words[] = {{u"true", S_OK, VARIANT_TRUE},      {u"FALSE", S_OK, VARIANT_FALSE},
                 {u" 2 ", S_OK, VARIANT_TRUE},       {u"0", S_OK, VARIANT_FALSE},
                 {u" true ", DISP_E_TYPEMISMATCH, 0}, {u"yes", DISP_E_TYPEMISMATCH, 0}};
    for (const auto& w : words) {
        Bstr word(w.text);
        VARIANT src = text(word.get());
        VARIANT b;
        VariantInit(&b);
        ASSERT_EQ(changeType(&b, &src, 0, VT_BOOL), w.hr) << u8(w.text);
        if (w.hr == S_OK) {
            EXPECT_EQ(b.boolVal, w.value) << u8(w.text);
        }
    }
}

// A counted object answering for IUnknown and, optionally, IDispatch with a
// value property.
class Object final : public IDispatch {
public:
    explicit Object(bool dispatch) : dispatch_(dispatch) {}
    // Starts at 1 for the test's own hold on the object. Release only counts down and never
    // deletes, so the object can live on the stack and the tests can read the count at any time.
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || (dispatch_ && riid == IID_IDispatch)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override {
        // Answers a property read of the default member and nothing else. A missing result pointer
        // is refused here too, since the lines below write through it.
        if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
        result->vt = VT_BSTR;
        // The value is given as text, so a conversion to VT_I4 has to read the property first and
        // then convert "77". The new BSTR belongs to the caller.
        result->bstrVal = SysAllocString(KrySysText(u"77"));
        return S_OK;
    }

private:
    bool dispatch_;
};

TEST(VariantChangeType, ObjectsBetweenUnknownAndDispatch) {
    Object both(true);
    VARIANT src, dst;
    VariantInit(&dst);
    src.vt = VT_UNKNOWN;
    src.punkVal = &both;
    // The conversion asks the object for IDispatch, which adds a reference for dst: the count goes
    // from 1 to 2, and clearing dst brings it back to 1.
    ASSERT_EQ(changeType(&dst, &src, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(dst.vt, VT_DISPATCH);
    EXPECT_EQ(dst.pdispVal, &both);
    EXPECT_EQ(both.refs, 2u);
    EXPECT_EQ(VariantClear(&dst), S_OK);
    EXPECT_EQ(both.refs, 1u);

    // A dispatch object's value property gives its value; a bare IUnknown has none.
    EXPECT_EQ(changeType(&dst, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
    VARIANT disp;
    disp.vt = VT_DISPATCH;
    disp.pdispVal = &both;
    ASSERT_EQ(changeType(&dst, &disp, 0, VT_I4), S_OK);
    EXPECT_EQ(dst.lVal, 77);
    EXPECT_EQ(changeType(&dst, &disp, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    // Reading the value property must not leave a reference behind, whether the conversion worked
    // or was refused.
    EXPECT_EQ(both.refs, 1u);

    Object plain(false);
    src.punkVal = &plain;
    EXPECT_EQ(changeType(&dst, &src, 0, VT_DISPATCH), E_NOINTERFACE);
    EXPECT_EQ(plain.refs, 1u);

    src.punkVal = nullptr;  // a null object stays null
    ASSERT_EQ(changeType(&dst, &src, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(dst.vt, VT_DISPATCH);
    EXPECT_EQ(dst.pdispVal, nullptr);
}

TEST(VariantChangeType, InPlaceAndByReference) {
    // The variant owns this text. Converting in place has to read it before freeing it, since
    // source and target are the same variant.
    VARIANT v = text(SysAllocString(KrySysText(u" 12 ")));
    ASSERT_EQ(changeType(&v, &v, 0, VT_I4), S_OK);  // the text is freed (checked by the sanitizer build)
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 12);

    LONG target = 99;
    VARIANT ref, dst;
    VariantInit(&dst);
    // With VT_BYREF the variant holds a pointer to the caller's LONG, and the conversion reads the
    // number through it.
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &target;
    ASSERT_EQ(changeType(&dst, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(KryBstrView(dst.bstrVal), u"99");
    VariantClear(&dst);

    VARIANT bad;
    bad.vt = 0x0FFF;
    EXPECT_EQ(changeType(&dst, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

TEST(Variant, CopyAndClearOwnership) {
    Object object(true);
    VARIANT a, b;
    VariantInit(&b);
    a.vt = VT_DISPATCH;
    a.pdispVal = &object;
    // The reference that a owns. The count then runs 1, 2 here, 3 with the copy in b, 2 when b is
    // overwritten, and 1 when a is cleared.
    object.AddRef();
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(object.refs, 3u);
    // Copying over a variant releases what it held.
    VARIANT s = text(SysAllocString(KrySysText(u"x")));
    ASSERT_EQ(VariantCopy(&b, &s), S_OK);
    EXPECT_EQ(object.refs, 2u);
    // The copy has a BSTR of its own, so b and s can each be cleared without freeing the same text
    // twice.
    EXPECT_NE(b.bstrVal, s.bstrVal);
    EXPECT_EQ(KryBstrView(b.bstrVal), u"x");
    // Copying a variant onto itself must not release the content first, as there would be nothing
    // left to copy. b still owns its text and is cleared next.
    EXPECT_EQ(VariantCopy(&b, &b), S_OK);
    VariantClear(&b);
    VariantClear(&s);
    VariantClear(&a);
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(a.vt, VT_EMPTY);
}

}  // namespace
