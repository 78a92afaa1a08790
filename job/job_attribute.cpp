/*
 * Builds error messages from templates and holds attribute values as text, reading that text as a
 * number when a range has to be checked. Create picks the class for a type code. A checked store
 * through SetValue calls the virtual Validate, where an override runs the base checks first and
 * then its own. The number classes use ReadValue, which yields a number for any text, so it is the
 * range check that rejects a value. A failed check ends in ThrowJobError.
 */
#include "job/job_attribute.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "job/job_message.h"
#include "job/job_schema.h"

std::u16string FormatJobMessage(std::u16string_view format, std::initializer_list<std::u16string_view> args) {
    std::u16string out;
    out.reserve(format.size() + 64);
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // The length test comes before the look at the next unit, so a "%" at the very end is
        // copied as plain text, as is one followed by anything but "s". Arguments left over after
        // the last marker are ignored.
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
            if (next != args.end()) out.append(*next++);
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

void ThrowJobError(std::u16string_view format, std::initializer_list<std::u16string_view> args) {
    throw CTELOException(FormatJobMessage(format, args));
}

namespace {

// Space and the control codes from tab to carriage return (U+0009 to U+000D); other Unicode spaces
// end the number.
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

// ---- clsJobAttribute

clsJobAttribute::clsJobAttribute(std::u16string_view name, std::int32_t typeCode)
    : name_(name), typeCode_(typeCode) {}

clsJobAttribute::~clsJobAttribute() = default;

void clsJobAttribute::SetValue(std::u16string_view text, bool validate) {
    if (validate) {
        // The call is virtual, so the rules of the actual class apply. It must precede both
        // assignments, since an exception has to leave the attribute unchanged.
        Validate(text);
        modified_ = true;
    }
    value_.assign(text);
}

void clsJobAttribute::Validate(std::u16string_view text) const {
    if (readOnly_) ThrowJobError(u"The attribute %s is read only", {name_});
    if (required_ && text.empty()) ThrowJobError(u"The attribute %s is required", {name_});
}

// Must agree with Create for every code: clsJobObject reserves one place for each descriptor
// accepted here and later fills it with what Create returns.
bool clsJobAttribute::CanCreate(std::int32_t typeCode) {
    switch (typeCode) {
    case kJobAttributeText:
    case kJobAttributeLong:
    case kJobAttributeDouble:
    case kJobAttributeDate: return true;
    default: return IsJobEnumerationType(typeCode);
    }
}

std::unique_ptr<clsJobAttribute> clsJobAttribute::Create(std::u16string_view name, std::int32_t typeCode) {
    switch (typeCode) {
    case kJobAttributeText: return std::make_unique<clsTextAttribute>(name);
    case kJobAttributeLong: return std::make_unique<clsLongAttribute>(name);
    case kJobAttributeDouble: return std::make_unique<clsDoubleAttribute>(name);
    case kJobAttributeDate: return std::make_unique<clsDateAttribute>(name);
    default:
        // The enumerated types share one class, so the code is passed on for the constructor to
        // find its list of values.
        if (IsJobEnumerationType(typeCode)) return std::make_unique<clsEnumeratedAttribute>(name, typeCode);
        return nullptr;
    }
}

// ---- clsTextAttribute

clsTextAttribute::clsTextAttribute(std::u16string_view name) : clsJobAttribute(name, kJobAttributeText) {}

void clsTextAttribute::Validate(std::u16string_view text) const {
    clsJobAttribute::Validate(text);
    // The length counts UTF-16 code units: 50 pass and 51 fail, and a character stored as a
    // surrogate pair counts as two.
    if (text.size() > static_cast<std::size_t>(maxLength_))
        ThrowJobError(u"The text value is too long for attribute %s", {GetName()});
}

// ---- clsLongAttribute

clsLongAttribute::clsLongAttribute(std::u16string_view name) : clsJobAttribute(name, kJobAttributeLong) {}

// Reading stops at the first unit that does not fit, without an error: "  -12abc" gives -12 and
// "abc" gives 0.
std::int32_t clsLongAttribute::ReadValue(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // Accumulate as a negative number so that the lowest value fits.
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - u'0');
        // The cap is 2147483648, one above the highest value, so that its negation is exactly the
        // lowest. "3000000000" is capped here and returned as 2147483647, while "-3000000000"
        // gives -2147483648.
        if (value > kMax + 1) value = kMax + 1;  // saturate; keeps the product small
    }
    if (negative) return static_cast<std::int32_t>(-value < kMin ? kMin : -value);
    return static_cast<std::int32_t>(value > kMax ? kMax : value);
}

void clsLongAttribute::Validate(std::u16string_view text) const {
    clsJobAttribute::Validate(text);
    const std::int32_t value = ReadValue(text);
    // A maximum of -1 switches the upper test off. With the initial limits "-5" is rejected, and
    // text without digits counts as 0 and passes.
    if (value < minimum_ || (maximum_ != -1 && value > maximum_))
        ThrowJobError(u"The value is out of range for attribute %s", {GetName()});
}

// ---- clsDoubleAttribute

clsDoubleAttribute::clsDoubleAttribute(std::u16string_view name) : clsJobAttribute(name, kJobAttributeDouble) {}

double clsDoubleAttribute::ReadValue(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';

    // Copy the longest decimal number at the front as ASCII; note its decimal
    // magnitude for the case where it does not fit a double.
    std::string number;
    // Only a minus sign is copied, because from_chars does not accept a leading plus.
    if (negative) number.push_back('-');
    bool anyDigit = false;
    bool seenNonZero = false;
    std::int64_t magnitude = 0;  // position of the first significant digit, 0 for units
    std::int64_t intDigits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        anyDigit = true;
        // Leading zeros do not count as significant: "0012" gives two digits and so a magnitude of
        // 1.
        if (text[i] != u'0' || seenNonZero) { seenNonZero = true; ++intDigits; }
        number.push_back(static_cast<char>(text[i]));
    }
    if (seenNonZero) magnitude = intDigits - 1;
    if (i < text.size() && text[i] == u'.') {
        number.push_back('.');
        std::int64_t position = 0;
        for (++i; i < text.size() && IsDigit(text[i]); ++i) {
            anyDigit = true;
            --position;
            // The first nonzero digit fixes the magnitude if the whole part had none: in "0.00123"
            // it is the third decimal, giving -3.
            if (!seenNonZero && text[i] != u'0') { seenNonZero = true; magnitude = position; }
            number.push_back(static_cast<char>(text[i]));
        }
    }
    if (!anyDigit) return 0.0;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        // A separate index looks ahead, so that an "e" without digits after it, as in "12e+", adds
        // nothing and the number stays 12.
        std::size_t j = i + 1;
        bool expNegative = false;
        if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) expNegative = text[j++] == u'-';
        if (j < text.size() && IsDigit(text[j])) {
            number.push_back('e');
            if (expNegative) number.push_back('-');
            std::int64_t exponent = 0;
            for (; j < text.size() && IsDigit(text[j]); ++j) {
                number.push_back(static_cast<char>(text[j]));
                // The text keeps every exponent digit, but the count stops growing after nine
                // significant digits, which is far beyond the range of a double and cannot
                // overflow.
                if (exponent < 100000000) exponent = exponent * 10 + (text[j] - u'0');
            }
            magnitude += expNegative ? -exponent : exponent;
        }
    }
    // A zero stays zero whatever its exponent, and has no first significant digit for the
    // magnitude to describe. The sign is kept, so "-0" gives -0.0.
    if (!seenNonZero) return negative ? -0.0 : 0.0;

    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value,
                                        std::chars_format::general);
    // from_chars reports overflow and underflow alike and leaves value untouched, so the magnitude
    // decides: "12e400" has 1 + 400 = 401 and becomes infinity, "1e-400" has -400 and becomes 0.
    if (result.ec == std::errc::result_out_of_range) {
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative) value = -value;
    } else if (result.ec != std::errc()) {
        value = 0.0;
    }
    return value;
}

void clsDoubleAttribute::Validate(std::u16string_view text) const {
    clsJobAttribute::Validate(text);
    const double value = ReadValue(text);
    // ReadValue never yields a NaN, since only digits, point, sign and exponent reach the
    // conversion, so both comparisons give a definite answer.
    if (value < minimum_ || (maximum_ != -1.0 && value > maximum_))
        ThrowJobError(u"The value is out of range for attribute %s", {GetName()});
}

void clsDoubleAttribute::SetValue(std::u16string_view text, bool validate) {
    // If validation throws here, the last reading survives together with the old value.
    clsJobAttribute::SetValue(text, validate);
    hasLastReading = false;
}

// ---- clsDateAttribute

clsDateAttribute::clsDateAttribute(std::u16string_view name) : clsJobAttribute(name, kJobAttributeDate) {}

// ---- clsEnumeratedAttribute

clsEnumeratedAttribute::clsEnumeratedAttribute(std::u16string_view name, std::int32_t typeCode)
    : clsJobAttribute(name, typeCode) {
    // Empty text is therefore refused by the base check, with its own message, before the list of
    // values is searched.
    SetRequired(true);
    // The list ends with a null pointer. Without a list values_ stays empty, and Validate then
    // rejects every text.
    if (const char16_t* const* list = GetJobEnumeration(typeCode)) {
        for (; *list != nullptr; ++list) values_.emplace_back(*list);
    }
}

void clsEnumeratedAttribute::Validate(std::u16string_view text) const {
    clsJobAttribute::Validate(text);
    for (const std::u16string& value : values_) {
        // The match is exact, including case and blanks.
        if (value == text) return;
    }
    ThrowJobError(u"The value %s is not an enumerated value of attribute %s", {text, GetName()});
}

const std::u16string& clsEnumeratedAttribute::GetEnumValue(std::int32_t index) const {
    if (index < 0 || index >= GetEnumCount())
        ThrowJobError(u"enumeration index out of range for attribute %s", {GetName()});
    return values_[static_cast<std::size_t>(index)];
}
