/*
 * Turns calls on the test host's objects into lines of text and applies the faults a test has set.
 * A Call renders its arguments through the Render overloads, asks HostState::Match for a fault,
 * and adds its record to the shared log when it ends through Out, Done, Fail or Error. Objects of
 * one host share a HostState with the log, rules, numbering and live count. A Call points at its
 * fault inside the rule list, so rules must not change while a call is in progress.
 */
#include "tests/host/rec_core.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace rec {

std::string Utf8(std::u16string_view text) { return KryUtf8FromUtf16(text); }
std::u16string Utf16(std::string_view utf8) { return KryUtf16FromUtf8(utf8); }

// ---- Faults -------------------------------------------------------------------

Fault Fault::Fail(HRESULT hr, std::u16string description) {
    Fault fault;
    fault.kind = Kind::Fail;
    fault.hr = hr;
    fault.description = std::move(description);
    return fault;
}

Fault Fault::Null() {
    Fault fault;
    fault.kind = Kind::Null;
    fault.hr = S_OK;
    return fault;
}

Fault Fault::False() {
    Fault fault;
    fault.kind = Kind::False;
    fault.hr = S_OK;
    return fault;
}

// ---- The call log -------------------------------------------------------------

std::string CallRecord::Object() const {
    return ordinal ? iface + "#" + std::to_string(ordinal) : iface;
}

std::string CallRecord::Call() const { return Object() + "." + method + "(" + args + ")"; }

// An empty BSTR still gets its arrow, as it renders as a pair of quotes and not as an empty
// result.
std::string CallRecord::Text() const { return result.empty() ? Call() : Call() + " -> " + result; }

// Patterns are compared whole, without wildcards, so "IqeNode#1" does not match object 12.
// Arguments must be spelled as Render writes them; a call without arguments also matches with
// "()".
bool CallRecord::Matches(std::string_view pattern) const {
    const std::string object = Object();
    if (pattern == iface || pattern == object) return true;
    const std::string withArgs = "." + method + "(" + args + ")";
    const std::string plain = "." + method;
    return pattern == iface + plain || pattern == object + plain || pattern == iface + withArgs ||
           pattern == object + withArgs;
}

std::vector<std::string> CallLog::Lines() const {
    std::vector<std::string> lines;
    lines.reserve(records_.size());
    for (const CallRecord& record : records_) lines.push_back(record.Text());
    return lines;
}

std::vector<std::string> CallLog::Lines(std::string_view pattern) const {
    std::vector<std::string> lines;
    for (const CallRecord& record : records_)
        if (record.Matches(pattern)) lines.push_back(record.Text());
    return lines;
}

std::string CallLog::Text() const {
    std::string text;
    for (const CallRecord& record : records_) text += record.Text() + "\n";
    return text;
}

std::size_t CallLog::Count(std::string_view pattern) const {
    std::size_t n = 0;
    for (const CallRecord& record : records_)
        if (record.Matches(pattern)) ++n;
    return n;
}

void HostState::AddRule(std::string pattern, Fault fault, int occurrence, bool andLater) {
    // A new rule has seen nothing, so occurrences count from the moment it is added, not from the
    // host's first call.
    rules_.push_back({std::move(pattern), std::move(fault), occurrence, andLater});
}

const Fault* HostState::Match(const CallRecord& call) {
    const Fault* chosen = nullptr;
    for (Rule& rule : rules_) {
        if (!call.Matches(rule.pattern)) continue;
        // Counted before the test, so the first matching call is number 1, and counted even when
        // an earlier rule is already chosen. With occurrence 2, calls 1 and 3 pass and call 2 is
        // hit; with andLater, call 3 is hit too.
        ++rule.seen;
        bool due = rule.occurrence == 0 || rule.seen == rule.occurrence ||
                   (rule.andLater && rule.seen > rule.occurrence);
        if (due && !chosen) chosen = &rule.fault;
    }
    return chosen;
}

// ---- Objects ------------------------------------------------------------------

ObjectCore::ObjectCore(std::shared_ptr<HostState> state, std::string kind, bool numbered)
    : state_(std::move(state)), kind_(std::move(kind)), numbered_(numbered) {
    if (numbered_) {
        // Reads the members, because the constructor's parameters have been moved from. Numbers
        // start at 1 for each kind and are not reused after an object dies.
        ordinal_ = state_->NextOrdinal(kind_);
        label_ = kind_ + "#" + std::to_string(ordinal_);
        ++state_->live;
    } else {
        label_ = kind_;
    }
}

ObjectCore::~ObjectCore() {
    // Runs before state_ is released, so the count still exists even if this object holds the last
    // reference to it.
    if (numbered_) --state_->live;
}

ObjectCore* CoreOf(IUnknown* object) {
    if (!object) return nullptr;
    IRecorded* recorded = nullptr;
    if (FAILED(object->QueryInterface(KryIidOf<IRecorded>(), reinterpret_cast<void**>(&recorded))) || !recorded)
        return nullptr;
    // Fetched while the reference from QueryInterface is held. The result carries no reference of
    // its own, so it is valid only while the object is kept alive elsewhere.
    ObjectCore* core = recorded->Core();
    recorded->Release();
    return core;
}

// ---- Rendering ----------------------------------------------------------------

std::string Render(LONG value) { return std::to_string(value); }

std::string Render(DOUBLE value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // The shortest text that reads back exactly; plain decimals within the usual range.
    char buffer[512];
    const double magnitude = std::fabs(value);
    // Zero is named because it lies below the lower bound. 0.000001 stays in plain decimals, while
    // 1e21 becomes "1e+21"; the bounds also keep fixed text well inside the buffer.
    const bool plain = magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < 1e21);
    auto [end, ec] = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                           : std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : "?";
}

std::string Render(VARIANT_BOOL value) {
    if (value == VARIANT_TRUE) return "TRUE";
    if (value == VARIANT_FALSE) return "FALSE";
    // VARIANT_TRUE is -1, so a plain 1 shows up as VARIANT_BOOL(1) instead of passing for TRUE.
    return "VARIANT_BOOL(" + std::to_string(value) + ")";
}

std::string Render(const OLECHAR* text) {
    std::string utf8 = Utf8(KryBstrView(text));
    std::string out = "\"";
    // Unsigned, so that the bytes of multi-byte UTF-8 characters, 0x80 and up, are not taken for
    // control characters. Escaping line breaks keeps each call on one line of the log.
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string Render(const VARIANT& value) {
    // Text and VT_I4 carry no type prefix, which keeps a VT_I4 of 5 ("5") apart from a VT_I2 of 5
    // ("VT_I2:5").
    switch (value.vt) {
    case VT_EMPTY: return "VT_EMPTY";
    case VT_NULL: return "VT_NULL";
    case VT_BSTR: return Render(static_cast<const OLECHAR*>(value.bstrVal));
    case VT_I4: return Render(value.lVal);
    case VT_I2: return "VT_I2:" + std::to_string(value.iVal);
    case VT_R8: return "VT_R8:" + Render(value.dblVal);
    case VT_BOOL: return "VT_BOOL:" + Render(value.boolVal);
    case VT_DATE: return "VT_DATE:" + Render(AsDate{value.date});
    case VT_UNKNOWN: return "VT_UNKNOWN:" + RenderObject(value.punkVal);
    case VT_DISPATCH: return "VT_DISPATCH:" + RenderObject(value.pdispVal);
    default: return "VT_" + std::to_string(value.vt);
    }
}

std::string Render(AsDate date) {
    SYSTEMTIME st{};
    DATE back = 0;
    // The tolerance of 1e-9 day is about 0.09 ms, enough for rounding. A value half a second off
    // is out by about 5.8e-6 day and falls through to the raw number.
    if (VariantTimeToSystemTime(date.value, &st) && SystemTimeToVariantTime(&st, &back) &&
        std::fabs(back - date.value) < 1e-9) {
        char text[64];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond);
        return text;
    }
    return "DATE(" + Render(static_cast<DOUBLE>(date.value)) + ")";
}

std::string Render(const AsText& text) { return text.text; }

std::string RenderObject(IUnknown* object) {
    if (!object) return "null";
    ObjectCore* core = CoreOf(object);
    return core ? core->Label() : "foreign";
}

std::string RenderHr(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// ---- Calls --------------------------------------------------------------------

void Call::Log(std::string result) {
    // Keeps the destructor from logging again; record_ is moved away below and cannot be logged
    // twice.
    logged_ = true;
    record_.result = std::move(result);
    object_.State().log.Add(std::move(record_));
}

HRESULT Call::Fail() {
    // Needs a told fault, so call this only after Fails() has returned true.
    const Fault& fault = *fault_;
    IErrorInfo* info = nullptr;
    if (!fault.description.empty()) {
        ICreateErrorInfo* create = nullptr;
        if (SUCCEEDED(CreateErrorInfo(&create)) && create) {
            std::u16string source = u"RecordingHost";
            std::u16string description = fault.description;
            create->SetGUID(iid_);
            create->SetSource(KrySysText(source.data()));
            create->SetDescription(KrySysText(description.data()));
            create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
            create->Release();
        }
    }
    // A null info, for want of a description or because creating it failed, clears the thread's
    // old error so that it is not taken for this one.
    SetErrorInfo(0, info);
    if (info) info->Release();
    Log("error " + RenderHr(fault.hr));
    return fault.hr;
}

HRESULT Call::Error(HRESULT hr) {
    SetErrorInfo(0, nullptr);
    Log("error " + RenderHr(hr));
    return hr;
}

HRESULT Call::Done(std::string result, HRESULT hr) {
    Log(std::move(result));
    return hr;
}

HRESULT Call::Out(BSTR* out, std::u16string_view text) {
    if (!out) return Error(E_POINTER);
    *out = nullptr;
    if (Fails()) return Fail();
    *out = KryBstrFromView(text);
    // A null BSTR reads as empty text, so a failed allocation has to be reported as an error.
    if (!*out) return Error(E_OUTOFMEMORY);
    return Done(Render(static_cast<const OLECHAR*>(*out)));
}

HRESULT Call::Out(LONG* out, LONG value) {
    if (!out) return Error(E_POINTER);
    *out = 0;
    if (Fails()) return Fail();
    *out = value;
    return Done(Render(value));
}

HRESULT Call::Out(VARIANT_BOOL* out, VARIANT_BOOL value) {
    if (!out) return Error(E_POINTER);
    *out = VARIANT_FALSE;
    if (Fails()) return Fail();
    // Replaced before both the store and the log line, so the log shows the answer the caller got.
    if (AnswersFalse()) value = VARIANT_FALSE;
    *out = value;
    return Done(Render(value));
}

}  // namespace rec
