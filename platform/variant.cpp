// Variants: clearing, copying and converting between the scalar types, text
// and objects. Text is read and written as the English (United States)
// locale does, whatever locale the caller names.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "platform/detail_calendar.h"
#include "platform/detail_text.h"
#include "platform/interfaces.h"
#include "platform/oleauto.h"

using namespace kry_platform;

namespace {

// Compares the whole value, so a type carrying VT_BYREF or VT_ARRAY falls to the default, as does
// VT_VARIANT.
bool isScalarType(VARTYPE t) {
    switch (t) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// Types a variant may hold here: the scalars, and references to them or to a variant.
bool isHeldType(VARTYPE vt) {
    if (vt & VT_BYREF) {
        // Only the reference flag is removed. An array flag stays in base and makes the test below
        // fail.
        VARTYPE base = vt & ~VT_BYREF;
        return base == VT_VARIANT || (isScalarType(base) && base != VT_EMPTY && base != VT_NULL);
    }
    return isScalarType(vt);
}

// ---- numbers ---------------------------------------------------------------

struct Number {
    // kind says which of the three fields holds the value; the others stay zero. Keeping signed
    // and unsigned integers apart from reals lets 64-bit values pass through without rounding.
    enum Kind { Signed, Unsigned, Real } kind = Signed;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
};

Number signedNumber(std::int64_t v) { Number n; n.kind = Number::Signed; n.i = v; return n; }
Number unsignedNumber(std::uint64_t v) { Number n; n.kind = Number::Unsigned; n.u = v; return n; }
Number realNumber(double v) { Number n; n.kind = Number::Real; n.d = v; return n; }

// Integers beyond 2^53 may be rounded here, so integer targets use toInteger on the original
// fields instead.
double asDouble(const Number& n) {
    switch (n.kind) {
    case Number::Signed: return static_cast<double>(n.i);
    case Number::Unsigned: return static_cast<double>(n.u);
    default: return n.d;
    }
}

bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }

// Returns a part of the caller's text, not a copy, so the text must outlive the result.
std::u16string_view trim(std::u16string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Decimal text as en-US writes it: spaces around, a sign, digits with ","
// separators in the whole part, a "." fraction, an exponent.
HRESULT parseNumber(std::u16string_view text, Number* out) {
    std::u16string_view s = trim(text);
    // Collects the number in the plain form std::from_chars reads, which allows neither separators
    // nor a leading plus. The sign is kept apart in negative.
    std::string clean;
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    std::size_t digits = 0;
    bool fraction = false, exponent = false;
    for (; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= u'0' && c <= u'9') {
            clean += static_cast<char>(c);
            ++digits;
        } else if (c == u',' && digits > 0 && !fraction) {
            continue;
        } else {
            break;
        }
    }
    if (i < s.size() && s[i] == u'.') {
        fraction = true;
        clean += '.';
        for (++i; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, ++digits) clean += static_cast<char>(s[i]);
    }
    // Catches empty text, a sign alone and "." alone, while ".5" and "5." pass because digits
    // counts both sides of the point.
    if (digits == 0) return DISP_E_TYPEMISMATCH;
    // D is accepted as an exponent mark too and written as e, the only form from_chars knows:
    // "1d3" is read as 1000.
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E' || s[i] == u'd' || s[i] == u'D')) {
        exponent = true;
        clean += 'e';
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) clean += static_cast<char>(s[i++]);
        std::size_t expDigits = 0;
        for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i, ++expDigits) clean += static_cast<char>(s[i]);
        if (expDigits == 0) return DISP_E_TYPEMISMATCH;
    }
    // Trailing characters refuse the whole text, so "12 apples" is a mismatch and not 12.
    if (i != s.size()) return DISP_E_TYPEMISMATCH;

    // Whole numbers are read as integers first, since a double cannot hold them all:
    // 9007199254740993 would come back as 9007199254740992.
    if (!fraction && !exponent) {
        std::uint64_t magnitude = 0;
        auto r = std::from_chars(clean.data(), clean.data() + clean.size(), magnitude);
        if (r.ec == std::errc()) {
            if (!negative) {
                *out = magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                           ? signedNumber(static_cast<std::int64_t>(magnitude))
                           : unsignedNumber(magnitude);
                return S_OK;
            }
            // The lowest signed value has a magnitude one above the highest, so
            // "-9223372036854775808" still fits. Negating while unsigned avoids signed overflow.
            if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                *out = signedNumber(static_cast<std::int64_t>(0 - magnitude));
                return S_OK;
            }
        }
        // Too long for 64 bits: carry on as a real number.
    }
    double value = 0;
    auto r = std::from_chars(clean.data(), clean.data() + clean.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
        // Either far too large or too small to tell from zero.
        bool tiny = clean.find("e-") != std::string::npos;
        // from_chars reports both ends of the range with the same error, and the exponent's sign
        // tells them apart: "1e999" overflows and "1e-999" becomes 0.
        if (!tiny) return DISP_E_OVERFLOW;
        value = 0;
    } else if (r.ec != std::errc()) {
        return DISP_E_TYPEMISMATCH;
    }
    *out = realNumber(negative ? -value : value);
    return S_OK;
}

// Stores n in out if it fits T, and otherwise returns DISP_E_OVERFLOW and leaves out as it was.
// Integers are compared exactly; only a real value is rounded, and the range is checked after the
// rounding, so 127.4 fits a signed byte and 127.5 does not.
template <class T>
HRESULT toInteger(const Number& n, T* out) {
    using L = std::numeric_limits<T>;
    switch (n.kind) {
    case Number::Signed:
        if constexpr (L::is_signed) {
            if (n.i < static_cast<std::int64_t>(L::min()) || n.i > static_cast<std::int64_t>(L::max()))
                return DISP_E_OVERFLOW;
        } else {
            // The sign is tested first, because a negative value cast to unsigned would look like
            // a huge positive one.
            if (n.i < 0 || static_cast<std::uint64_t>(n.i) > static_cast<std::uint64_t>(L::max())) return DISP_E_OVERFLOW;
        }
        *out = static_cast<T>(n.i);
        return S_OK;
    case Number::Unsigned:
        if (n.u > static_cast<std::uint64_t>(L::max())) return DISP_E_OVERFLOW;
        *out = static_cast<T>(n.u);
        return S_OK;
    default: {
        // Halves round to the even neighbour, as automation conversions do.
        double r = std::nearbyint(n.d);
        // NaN would slip through the range test below, as both of its comparisons are false for
        // NaN, and the cast would then be undefined.
        if (std::isnan(r)) return DISP_E_OVERFLOW;
        // The bounds as doubles: min is exact (a power of two or 0), max + 1 is too.
        double lo = static_cast<double>(L::min());
        // Converting a 64-bit maximum directly would round it up to a value that no longer fits.
        // Half the maximum plus one is a power of two and converts exactly: for an unsigned byte,
        // 255 / 2 + 1 is 128, doubled to 256.
        double hiExclusive = static_cast<double>(L::max() / 2 + 1) * 2.0;
        if (r < lo || r >= hiExclusive) return DISP_E_OVERFLOW;
        *out = static_cast<T>(r);
        return S_OK;
    }
    }
}

// ---- dates -----------------------------------------------------------------

constexpr double kMinDate = -657434.0;       // 100-01-01
constexpr double kMaxDate = 2958465.999994;  // 9999-12-31 23:59:59

// Appends v in decimal, padded on the left with zeros up to width: 6 with width 2 gives "06". The
// zeros would go before a minus sign, so a width suits only values that are not negative.
void appendNumber(std::u16string& out, std::int64_t v, int width = 0) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    for (int pad = width - static_cast<int>(r.ptr - buf); pad > 0; --pad) out += u'0';
    for (char* p = buf; p != r.ptr; ++p) out += static_cast<char16_t>(*p);
}

// "3/13/2011 7:06:40 AM"; the date alone at midnight, the time alone on day 0.
// A date outside years 100 to 9999 is an invalid argument, as on Windows.
HRESULT formatDate(double date, std::u16string* out) {
    std::int64_t days, seconds;
    if (!splitDate(date, &days, &seconds)) return E_INVALIDARG;
    out->clear();
    bool showDate = days != kDateEpochDays;
    // Day 0 at midnight still prints a time, "12:00:00 AM", so the result is never empty.
    bool showTime = seconds != 0 || days == kDateEpochDays;
    if (showDate) {
        std::int64_t y;
        unsigned m, d;
        civilFromDays(days, &y, &m, &d);
        appendNumber(*out, m);
        *out += u'/';
        appendNumber(*out, d);
        *out += u'/';
        appendNumber(*out, y);
    }
    if (showTime) {
        if (showDate) *out += u' ';
        std::int64_t hour = seconds / 3600;
        // Hours 0 and 12 both show as 12, and 13 shows as 1; the suffix tells the halves of the
        // day apart.
        std::int64_t hour12 = hour % 12 == 0 ? 12 : hour % 12;
        appendNumber(*out, hour12);
        *out += u':';
        // For 25600 seconds the hour is 7, this gives 426 % 60 = 6 and the seconds come to 40.
        appendNumber(*out, seconds / 60 % 60, 2);
        *out += u':';
        appendNumber(*out, seconds % 60, 2);
        *out += hour < 12 ? u" AM" : u" PM";
    }
    return S_OK;
}

// Reads numbers separated by one of seps; returns how many were read.
int readFields(std::u16string_view s, std::size_t& i, char16_t sep1, char16_t sep2, long* fields, int max) {
    int count = 0;
    while (count < max && i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
        long v = 0;
        int digits = 0;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' && digits < 6) v = v * 10 + (s[i++] - u'0'), ++digits;
        // The loop above stops after six digits, which keeps v within a 32-bit long. One more
        // digit is reported as -1, which both callers turn into a mismatch.
        if (i < s.size() && s[i] >= u'0' && s[i] <= u'9') return -1;
        fields[count++] = v;
        // A separator is consumed only if another field may follow and a digit does follow.
        // Otherwise i stays on it, so the caller sees the leftover and can reject it or read it as
        // something else.
        if (count < max && i + 1 < s.size() && (s[i] == sep1 || s[i] == sep2) && s[i + 1] >= u'0' && s[i + 1] <= u'9')
            ++i;
        else
            break;
    }
    return count;
}

// "M/D/YYYY" or "YYYY-MM-DD", each optionally followed by "h:mm[:ss] [AM|PM]",
// or the time alone (on day 0). Two-digit years fall in 1930 to 2029. As on
// Windows, "D/M/YYYY" is read when the first number cannot be a month.
HRESULT parseDate(std::u16string_view text, double* out) {
    std::u16string_view s = trim(text);
    std::size_t i = 0;
    long f[3];
    std::int64_t days = kDateEpochDays;
    long second = 0;
    bool haveDate = false, haveTime = false;

    // Time text such as "7:06" also starts here: the 7 is read as a field, reading stops at the
    // colon, and the branch below starts over from the beginning.
    int n = readFields(s, i, u'/', u'-', f, 3);
    if (n < 0) return DISP_E_TYPEMISMATCH;
    if (i < s.size() && s[i] == u':') {
        i = 0;  // the text starts with a time
    } else if (n == 3) {
        long y = f[2], m = f[0], d = f[1];
        // A first number above 31 can only be a year, so "2011-03-13" is taken as year, month,
        // day. Otherwise "13/3/2011" is swapped to March 13, while "13/13/2011" keeps month 13 and
        // is refused below.
        if (f[0] > 31) y = f[0], m = f[1], d = f[2];
        else if (m > 12 && d <= 12) std::swap(m, d);
        // 29 becomes 2029 and 30 becomes 1930. After this no year is below 100, so the check that
        // follows needs only an upper limit.
        if (y < 100) y += y < 30 ? 2000 : 1900;
        // The month is checked before daysInMonth is called with it, so that function only
        // receives 1 to 12.
        if (y > 9999 || m < 1 || m > 12 || d < 1 || d > static_cast<long>(daysInMonth(y, static_cast<unsigned>(m))))
            return DISP_E_TYPEMISMATCH;
        days = daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
        haveDate = true;
        while (i < s.size() && isSpace(s[i])) ++i;
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    if (i < s.size()) {
        n = readFields(s, i, u':', u':', f, 3);
        // Needs at least hours and minutes; this also catches the -1 for an overlong field.
        if (n < 2) return DISP_E_TYPEMISMATCH;
        long h = f[0], mi = f[1], se = n == 3 ? f[2] : 0;
        while (i < s.size() && isSpace(s[i])) ++i;
        // Takes all the remaining text, so anything after the AM or PM marker makes the comparison
        // fail.
        std::u16string folded = foldAscii(s.substr(i));
        if (!folded.empty()) {
            if (folded != u"am" && folded != u"pm" && folded != u"a" && folded != u"p") return DISP_E_TYPEMISMATCH;
            if (h < 1 || h > 12) return DISP_E_TYPEMISMATCH;
            // h % 12 turns 12 into 0 first, so 12 AM is hour 0, 12 PM is 12 and 7 PM is 19.
            h = h % 12 + (folded[0] == u'p' ? 12 : 0);
            i = s.size();
        }
        if (h > 23 || mi > 59 || se > 59) return DISP_E_TYPEMISMATCH;
        second = h * 3600 + mi * 60 + se;
        haveTime = true;
    }
    if ((!haveDate && !haveTime) || i != s.size()) return DISP_E_TYPEMISMATCH;
    *out = joinDate(days, second);
    return S_OK;
}

// ---- text ------------------------------------------------------------------

HRESULT makeBstr(std::u16string_view text, VARIANT* out) {
    // out takes ownership of the new string. If the allocation fails, out is not written.
    BSTR b = KryBstrFromView(text);
    if (!b) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = b;
    return S_OK;
}

std::u16string formatReal(double v, int precision) {
    // Also catches negative zero, which would otherwise print as "-0".
    if (v == 0) return u"0";
    char buf[64];
    // The general format drops trailing zeros and switches to an exponent for very large or small
    // values. With 15 digits 0.1 + 0.2 prints as "0.3", and 1e20 as "1E+20" once the letter is
    // raised below.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
    std::u16string out;
    for (char* p = buf; p != r.ptr; ++p) out += static_cast<char16_t>(*p == 'e' ? 'E' : *p);
    return out;
}

std::u16string formatInteger(std::int64_t v) {
    std::u16string out;
    appendNumber(out, v);
    return out;
}

std::u16string formatUnsigned(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::u16string(buf, r.ptr);
}

std::u16string formatCurrency(std::int64_t units) {
    // Four implied decimals, trailing zeros dropped.
    bool negative = units < 0;
    // Negating after the cast to unsigned also works for the lowest 64-bit value, whose magnitude
    // has no signed form.
    std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    std::u16string out = negative ? u"-" : u"";
    out += formatUnsigned(m / 10000);
    std::uint64_t frac = m % 10000;
    if (frac) {
        std::u16string digits = formatUnsigned(frac);
        // Restores the leading zeros lost in formatting: 10050 units leave a fraction of 50, which
        // becomes "0050", then "005", giving "1.005". The trimming loop must end, since the
        // fraction is not zero.
        digits.insert(0, 4 - digits.size(), u'0');
        while (digits.back() == u'0') digits.pop_back();
        out += u'.';
        out += digits;
    }
    return out;
}

// ---- conversion ------------------------------------------------------------

// The value a variant stands for, with references followed (no ownership taken).
HRESULT dereference(const VARIANT* src, VARIANT* value) {
    *value = *src;
    if (!(src->vt & VT_BYREF)) return isScalarType(src->vt) ? S_OK : DISP_E_BADVARTYPE;
    // A reference without a target is an invalid argument; the reads below go through the pointer
    // unchecked.
    if (!src->byref) return E_INVALIDARG;
    VARTYPE base = src->vt & ~VT_BYREF;
    value->vt = base;
    switch (base) {
    case VT_VARIANT:
        // Only one level is followed: a reference to a variant that is itself a reference is
        // refused.
        if (src->pvarVal->vt & VT_BYREF) return DISP_E_BADVARTYPE;
        *value = *src->pvarVal;
        return isScalarType(value->vt) ? S_OK : DISP_E_BADVARTYPE;
    // Types of the same width share one read, since only the bits are moved and value->vt already
    // says how to interpret them.
    case VT_I1: case VT_UI1: value->bVal = *src->pbVal; return S_OK;
    case VT_I2: case VT_UI2: case VT_BOOL: value->iVal = *src->piVal; return S_OK;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: value->lVal = *src->plVal; return S_OK;
    case VT_R4: value->fltVal = *src->pfltVal; return S_OK;
    case VT_R8: case VT_DATE: value->dblVal = *src->pdblVal; return S_OK;
    case VT_I8: case VT_UI8: case VT_CY: value->llVal = *src->pllVal; return S_OK;
    case VT_BSTR: value->bstrVal = *src->pbstrVal; return S_OK;
    case VT_UNKNOWN: value->punkVal = *src->ppunkVal; return S_OK;
    case VT_DISPATCH: value->pdispVal = *src->ppdispVal; return S_OK;
    // The decimal overlays the whole variant, its type field included, so the type has to be set
    // again after the copy.
    case VT_DECIMAL: value->decVal = *src->pdecVal; value->vt = VT_DECIMAL; return S_OK;
    default: return DISP_E_BADVARTYPE;
    }
}

HRESULT convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out, int depth);

// An object's value: its default property, read through IDispatch.
HRESULT valueProperty(IUnknown* object, USHORT flags, VARTYPE vt, VARIANT* out, int depth) {
    // depth bounds a chain of objects whose default property is yet another object: levels 0 to 4
    // are read, and the next is a mismatch.
    if (!object || (flags & VARIANT_NOVALUEPROP) || depth > 4) return DISP_E_TYPEMISMATCH;
    IDispatch* dispatch = nullptr;
    if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch)
        return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = dispatch->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value,
                                  nullptr, nullptr);
    // The object is no longer needed once the property has been read; value holds what the
    // conversion works on.
    dispatch->Release();
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    // Going back through convert lets the property be of another type than the one requested, or
    // be an object again, one level deeper.
    hr = convert(value, flags, vt, out, depth + 1);
    // The converted result has its own string or reference, so the intermediate value can be
    // released whether or not the conversion worked.
    VariantClear(&value);
    return hr;
}

HRESULT toNumber(const VARIANT& src, Number* n) {
    switch (src.vt) {
    case VT_EMPTY: *n = signedNumber(0); return S_OK;
    case VT_I1: *n = signedNumber(src.cVal); return S_OK;
    case VT_I2: *n = signedNumber(src.iVal); return S_OK;
    // True is stored as -1, so it converts to the number -1, not 1.
    case VT_BOOL: *n = signedNumber(src.boolVal); return S_OK;
    case VT_I4: case VT_INT: *n = signedNumber(src.lVal); return S_OK;
    case VT_I8: *n = signedNumber(src.llVal); return S_OK;
    case VT_UI1: *n = unsignedNumber(src.bVal); return S_OK;
    case VT_UI2: *n = unsignedNumber(src.uiVal); return S_OK;
    case VT_UI4: case VT_UINT: *n = unsignedNumber(src.ulVal); return S_OK;
    case VT_UI8: *n = unsignedNumber(src.ullVal); return S_OK;
    case VT_R4: *n = realNumber(src.fltVal); return S_OK;
    case VT_R8: *n = realNumber(src.dblVal); return S_OK;
    case VT_DATE: *n = realNumber(src.date); return S_OK;
    // Currency counts ten-thousandths, so 12345 units become 1.2345.
    case VT_CY: *n = realNumber(static_cast<double>(src.cyVal.int64) / 10000.0); return S_OK;
    case VT_BSTR: return parseNumber(KryBstrView(src.bstrVal), n);
    default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT toText(const VARIANT& src, USHORT flags, std::u16string* text) {
    switch (src.vt) {
    case VT_EMPTY: text->clear(); return S_OK;
    case VT_BOOL:
        // Without either flag a Boolean is written as its number, "-1" or "0".
        if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
            *text = src.boolVal ? u"True" : u"False";
        else
            *text = src.boolVal ? u"-1" : u"0";
        return S_OK;
    case VT_I1: *text = formatInteger(src.cVal); return S_OK;
    case VT_I2: *text = formatInteger(src.iVal); return S_OK;
    case VT_I4: case VT_INT: *text = formatInteger(src.lVal); return S_OK;
    case VT_I8: *text = formatInteger(src.llVal); return S_OK;
    case VT_UI1: *text = formatUnsigned(src.bVal); return S_OK;
    case VT_UI2: *text = formatUnsigned(src.uiVal); return S_OK;
    case VT_UI4: case VT_UINT: *text = formatUnsigned(src.ulVal); return S_OK;
    case VT_UI8: *text = formatUnsigned(src.ullVal); return S_OK;
    // Seven digits suit a float: 0.1f widened to double would show as 0.100000001490116 with the
    // fifteen used for VT_R8.
    case VT_R4: *text = formatReal(src.fltVal, 7); return S_OK;
    case VT_R8: *text = formatReal(src.dblVal, 15); return S_OK;
    case VT_CY: *text = formatCurrency(src.cyVal.int64); return S_OK;
    case VT_DATE: return formatDate(src.date, text);
    default: return DISP_E_TYPEMISMATCH;
    }
}

// Expects src with its reference already followed. On success out owns its string or object
// reference; on failure it is left as VT_EMPTY with nothing to release, so callers may simply drop
// it.
HRESULT convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out, int depth) {
    // Has to come first: out may be raw memory, and VariantCopy clears its destination, which
    // would act on a garbage type.
    VariantInit(out);
    if (src.vt == vt) return VariantCopy(out, &src);

    // Objects: the other interface, or their value.
    if (src.vt == VT_UNKNOWN || src.vt == VT_DISPATCH) {
        if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            // Both object types keep their pointer in the same place, and IDispatch derives from
            // IUnknown, so punkVal serves for either.
            IUnknown* object = src.punkVal;
            out->vt = vt;
            out->punkVal = nullptr;
            // A null object converts to a null pointer of the other type, not to an error.
            if (!object) return S_OK;
            // QueryInterface adds the reference that out then owns.
            return object->QueryInterface(vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch,
                                          reinterpret_cast<void**>(&out->punkVal)) == S_OK && out->punkVal
                       ? S_OK
                       : (out->vt = VT_EMPTY, out->punkVal = nullptr, E_NOINTERFACE);
        }
        // Only a dispatch object has a value property to read.
        if (vt == VT_EMPTY || vt == VT_NULL || src.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
        return valueProperty(src.punkVal, flags, vt, out, depth);
    }
    // Equal types were copied above, so an error code or a decimal can still be converted to its
    // own type, but to no other.
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_ERROR || vt == VT_DECIMAL) return DISP_E_TYPEMISMATCH;
    if (src.vt == VT_ERROR || src.vt == VT_DECIMAL) return DISP_E_TYPEMISMATCH;
    // Null becomes empty but no value: a Null does not turn into 0 or an empty string.
    if (src.vt == VT_NULL) return vt == VT_EMPTY ? S_OK : DISP_E_TYPEMISMATCH;

    switch (vt) {
    case VT_EMPTY: return S_OK;
    case VT_NULL: return src.vt == VT_EMPTY ? (out->vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;
    case VT_BSTR: {
        std::u16string text;
        HRESULT hr = toText(src, flags, &text);
        return FAILED(hr) ? hr : makeBstr(text, out);
    }
    case VT_DATE: {
        double date;
        if (src.vt == VT_BSTR) {
            HRESULT hr = parseDate(KryBstrView(src.bstrVal), &date);
            if (FAILED(hr)) return hr;
        } else {
            Number n;
            HRESULT hr = toNumber(src, &n);
            if (FAILED(hr)) return hr;
            date = asDouble(n);
            // Written as a negated range so that NaN, which fails both comparisons, is refused
            // too. Text does not need the check, as parseDate limits the year itself.
            if (!(date >= kMinDate && date <= kMaxDate)) return DISP_E_OVERFLOW;
        }
        out->vt = VT_DATE;
        out->date = date;
        return S_OK;
    }
    case VT_BOOL: {
        if (src.vt == VT_BSTR) {
            // Spaces around the word are not trimmed, so " true" goes on to parseNumber and fails,
            // while " 1 " is accepted there and gives True.
            std::u16string word = foldAscii(KryBstrView(src.bstrVal));  // the word alone, no spaces
            if (word == u"true" || word == u"false") {
                out->vt = VT_BOOL;
                out->boolVal = word == u"true" ? VARIANT_TRUE : VARIANT_FALSE;
                return S_OK;
            }
        }
        Number n;
        HRESULT hr = toNumber(src, &n);
        if (FAILED(hr)) return hr;
        out->vt = VT_BOOL;
        // Compares without rounding, so 0.5 counts as True.
        out->boolVal = asDouble(n) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    default: break;
    }

    Number n;
    HRESULT hr = toNumber(src, &n);
    if (FAILED(hr)) return hr;
    // The result is built in a local, so out stays empty when a range check fails.
    VARIANT r;
    VariantInit(&r);
    switch (vt) {
    case VT_I1: hr = toInteger(n, &r.cVal); break;
    case VT_I2: hr = toInteger(n, &r.iVal); break;
    case VT_I4: hr = toInteger(n, &r.lVal); break;
    case VT_INT: hr = toInteger(n, &r.intVal); break;
    case VT_I8: hr = toInteger(n, &r.llVal); break;
    case VT_UI1: hr = toInteger(n, &r.bVal); break;
    case VT_UI2: hr = toInteger(n, &r.uiVal); break;
    case VT_UI4: hr = toInteger(n, &r.ulVal); break;
    case VT_UINT: hr = toInteger(n, &r.uintVal); break;
    case VT_UI8: hr = toInteger(n, &r.ullVal); break;
    case VT_R8: r.dblVal = asDouble(n); break;
    case VT_R4: {
        double d = asDouble(n);
        // A finite value such as 1e39 is refused because it has no float form. Infinity and NaN
        // are passed on unchanged.
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
        r.fltVal = static_cast<float>(d);
        break;
    }
    case VT_CY: {
        // Rounds to the nearest ten-thousandth: 1.23456 becomes 12345.6 and then 12346 units.
        double units = std::nearbyint(asDouble(n) * 10000.0);
        // The bounds are -2^63 and 2^63 as doubles. The upper one is excluded because it is one
        // more than a 64-bit integer holds, and the negation also refuses NaN.
        if (!(units >= -9.2233720368547758e18 && units < 9.2233720368547758e18)) return DISP_E_OVERFLOW;
        r.cyVal.int64 = static_cast<std::int64_t>(units);
        break;
    }
    default: return isScalarType(vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
    if (FAILED(hr)) return hr;
    r.vt = vt;
    *out = r;
    return S_OK;
}

}  // namespace

// Releases nothing, so it is meant for memory that holds no value yet; a variant that owns a
// string or object needs VariantClear.
void VariantInit(VARIANTARG* pvarg) {
    if (!pvarg) return;
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    // An unsupported type is reported and the variant left untouched, with nothing released.
    if (!isHeldType(pvarg->vt)) return DISP_E_BADVARTYPE;
    // The reference flag is still part of the type here, so a reference matches no case and the
    // value it points to is not freed.
    switch (pvarg->vt) {
    case VT_BSTR: SysFreeString(pvarg->bstrVal); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (pvarg->punkVal) pvarg->punkVal->Release();
        break;
    default: break;
    }
    // Only the type is reset; the old pointer bits remain and must not be read again.
    pvarg->vt = VT_EMPTY;
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    // Copying onto itself has to stop here, because clearing the destination would free the
    // source's own string or object.
    if (pvargDest == pvargSrc) return S_OK;
    // The source is checked before the destination is cleared, so an unsupported source does not
    // cost the caller the old value.
    if (!isHeldType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) return hr;
    VARIANT copy = *pvargSrc;
    if (copy.vt == VT_BSTR && copy.bstrVal) {
        // Copies by byte length, so embedded zeros and an odd number of bytes survive. A null
        // string is not allocated but stays null.
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal),
                                             SysStringByteLen(pvargSrc->bstrVal));
        // The destination has been cleared by now and stays VT_EMPTY.
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) && copy.punkVal) {
        // Both variants now share the object, and each holds its own reference to it. A variant
        // that is itself a reference only has its pointer copied.
        copy.punkVal->AddRef();
    }
    *pvargDest = copy;
    return S_OK;
}

// Converts in three steps: dereference reads the source, convert builds a separate result, and
// only then is the destination replaced. Source and destination may therefore be the same variant,
// and a failure leaves the destination unchanged. The locale argument is ignored.
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID, USHORT wFlags, VARTYPE vt) {
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    if (!isScalarType(vt)) return (vt & (VT_BYREF | VT_ARRAY)) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    // Borrows the source's strings and objects, so it must never be cleared.
    VARIANT value;
    HRESULT hr = dereference(pvarSrc, &value);
    if (FAILED(hr)) return hr;
    VARIANT result;
    hr = convert(value, wFlags, vt, &result, 0);
    if (FAILED(hr)) return hr;
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // The destination could not be cleared, so the finished result has no owner and is
        // released here.
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
