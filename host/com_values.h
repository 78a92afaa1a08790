#pragma once
// Owned automation values for calls into outside components: CBstr frees its BSTR,
// CVariant clears its VARIANT. Both hand out their slot for out parameters.

#include <string_view>
#include <utility>

#include "host/hresult_error.h"
#include "platform/platform.h"

class CBstr {
public:
    CBstr() noexcept = default;
    // A copy of the text (an empty, non-null BSTR for empty text); E_OUTOFMEMORY is raised.
    explicit CBstr(std::u16string_view text) : b_(KryBstrFromView(text)) {
        if (!b_) throw CHResultError(E_OUTOFMEMORY);
    }
    CBstr(const CBstr& other) : CBstr(other.View()) {}
    CBstr(CBstr&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
    CBstr& operator=(CBstr other) noexcept {
        std::swap(b_, other.b_);
        return *this;
    }
    ~CBstr() { SysFreeString(b_); }

    // For out parameters: frees what is held and hands out the slot.
    BSTR* Out() noexcept {
        SysFreeString(std::exchange(b_, nullptr));
        return &b_;
    }
    // For in arguments; null when nothing is held (the empty text).
    BSTR Get() const noexcept { return b_; }
    std::u16string_view View() const noexcept { return KryBstrView(b_); }
    BSTR Detach() noexcept { return std::exchange(b_, nullptr); }

private:
    BSTR b_ = nullptr;
};

class CVariant {
public:
    CVariant() noexcept { VariantInit(&v_); }
    CVariant(const CVariant& other) : CVariant() {
        ThrowIfFailed(VariantCopy(&v_, &other.v_));
    }
    CVariant(CVariant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }
    CVariant& operator=(CVariant other) noexcept {
        std::swap(v_, other.v_);
        return *this;
    }
    ~CVariant() { VariantClear(&v_); }

    // A copy of any VARIANT.
    static CVariant Copy(const VARIANT& value) {
        CVariant v;
        ThrowIfFailed(VariantCopy(&v.v_, &value));
        return v;
    }
    // VT_BSTR, as map keys are passed.
    static CVariant Text(std::u16string_view text) {
        CVariant v;
        v.v_.bstrVal = CBstr(text).Detach();
        v.v_.vt = VT_BSTR;
        return v;
    }
    // VT_I4, as list indexes are passed.
    static CVariant Long(LONG number) noexcept {
        CVariant v;
        v.v_.vt = VT_I4;
        v.v_.lVal = number;
        return v;
    }
    // VT_UNKNOWN holding a reference of its own (null stays a null VT_UNKNOWN).
    static CVariant Object(IUnknown* object) noexcept {
        CVariant v;
        v.v_.vt = VT_UNKNOWN;
        v.v_.punkVal = object;
        if (object) object->AddRef();
        return v;
    }

    // For out parameters: clears what is held and hands out the slot.
    VARIANT* Out() noexcept {
        VariantClear(&v_);
        return &v_;
    }
    // For in arguments (a VARIANT passed by value is a shallow copy that the callee
    // does not own: the CVariant must outlive the call).
    const VARIANT& Get() const noexcept { return v_; }

private:
    VARIANT v_;
};

// Hands a text out through a BSTR out parameter: E_POINTER for a null one, otherwise a
// fresh copy (the caller frees it). An empty text goes out as a null BSTR unless
// emptyAsNull is false (automation treats the two alike; some fields keep the
// difference between "set to empty" and "never set").
inline HRESULT HandOutText(std::u16string_view text, BSTR* out, bool emptyAsNull = true) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (text.empty() && emptyAsNull) return S_OK;
    *out = KryBstrFromView(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}
