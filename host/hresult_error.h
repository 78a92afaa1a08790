#pragma once
// The HRESULT error: what a failed call on an outside interface raises, and what the
// module raises itself for a null required object (E_POINTER), a bad index or key
// (E_INVALIDARG) or exhausted memory (E_OUTOFMEMORY). It carries the result code,
// the IID of the interface that failed and, when the failing object offered it, that
// object's error information (an owned reference).

#include "platform/platform.h"

#include <string>

class CHResultError {
public:
    CHResultError(HRESULT hr, const IID& iid = GUID_NULL, IErrorInfo* info = nullptr) noexcept
        : hr_(hr), iid_(iid), info_(info) {
        if (info_) info_->AddRef();
    }
    CHResultError(const CHResultError& other) noexcept : CHResultError(other.hr_, other.iid_, other.info_) {}
    CHResultError& operator=(const CHResultError& other) noexcept {
        if (this != &other) {
            if (other.info_) other.info_->AddRef();
            if (info_) info_->Release();
            hr_ = other.hr_;
            iid_ = other.iid_;
            info_ = other.info_;
        }
        return *this;
    }
    ~CHResultError() {
        if (info_) info_->Release();
    }

    HRESULT Error() const noexcept { return hr_; }
    const IID& Iid() const noexcept { return iid_; }
    IErrorInfo* ErrorInfo() const noexcept { return info_; }

    // The description of the attached error information; empty when there is none.
    std::u16string Description() const {
        std::u16string text;
        BSTR description = nullptr;
        if (info_ && SUCCEEDED(info_->GetDescription(&description)) && description) {
            text.assign(KryBstrView(description));
        }
        SysFreeString(description);
        return text;
    }

private:
    HRESULT hr_;
    IID iid_;
    IErrorInfo* info_;
};

// Raises an HRESULT error for a result that failed; a success passes through.
inline HRESULT ThrowIfFailed(HRESULT hr, const IID& iid = GUID_NULL) {
    if (FAILED(hr)) throw CHResultError(hr, iid);
    return hr;
}
