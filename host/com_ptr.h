#pragma once
// A counted reference to a component object: AddRef on copy, Release on destruction.

#include "platform/platform.h"

#include <utility>

template <class T>
class CComRef {
public:
    CComRef() noexcept = default;
    CComRef(std::nullptr_t) noexcept {}
    // Takes a new reference of its own to p.
    explicit CComRef(T* p) noexcept : p_(p) {
        if (p_) p_->AddRef();
    }
    CComRef(const CComRef& other) noexcept : CComRef(other.p_) {}
    CComRef(CComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    CComRef& operator=(CComRef other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~CComRef() { Reset(); }

    // Adopts a reference the caller already owns (an out parameter's result).
    static CComRef Adopt(T* p) noexcept {
        CComRef r;
        r.p_ = p;
        return r;
    }

    void Reset() noexcept {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // For out parameters: releases what is held and hands out the slot.
    T** Out() noexcept {
        Reset();
        return &p_;
    }
    void** OutVoid() noexcept { return reinterpret_cast<void**>(Out()); }
    T* Detach() noexcept { return std::exchange(p_, nullptr); }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};
