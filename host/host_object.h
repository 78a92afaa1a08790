#pragma once
// The kit both hosts build their component objects from (vexa's and the tests'
// recording host). An implementation names the interfaces it answers and states only
// the calls it serves:
//   KryHostObject<Self, I...>   the reference count and QueryInterface over I...,
//                               each I with its placeholder positions answered
//                               (unserved.h)
//   KryKeyedMap<Base, Item>     a map by key: the look-up is the owner's
//   KryIndexedList<Base, Item>  a 1-based list with a count
//   KryEnumerator<Base, Item>   an IEnumVARIANT over a snapshot of objects
// Base, for the three containers, is the host's own object base over the container's
// interface (vexa's CHostObject<IqeNodeMap>, say); it supplies the reference count.

#include <algorithm>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/com_ptr.h"
#include "host/unserved.h"

// The reference count and QueryInterface of an object answering First and Rest...
// (First also as IUnknown). Self, the class that derives from it, may hide:
//   HRESULT Unserved(const IID& iid, const char* method)  what a placeholder position
//                                                          answers (here E_NOTIMPL)
//   bool Offers(REFIID iid) const                          whether one of its
//                                                          interfaces is handed out
//                                                          now (here always)
// Release deletes through Self, which therefore has a virtual destructor.
template <class Self, class First, class... Rest>
class KryHostObject : public KryUnserved<First, Self>, public KryUnserved<Rest, Self>... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown)
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        else if (static_cast<const Self*>(this)->Offers(iid))
            Find<First, Rest...>(iid, out);
        if (!*out) return E_NOINTERFACE;
        ++refs_;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        static_assert(std::has_virtual_destructor_v<Self>, "a host object is deleted through Self");
        ULONG left = --refs_;
        if (left == 0) delete static_cast<Self*>(this);
        return left;
    }

    HRESULT Unserved(const IID&, const char*) { return E_NOTIMPL; }
    bool Offers(REFIID) const { return true; }

    ULONG Refs() const { return refs_; }
    // The object as its first interface (no reference is taken).
    First* Primary() { return static_cast<First*>(this); }

    // Whether iid is one of the interfaces the object is made of (offered or not).
    static bool Implements(REFIID iid) { return iid == KryIidOf<First>() || ((iid == KryIidOf<Rest>()) || ...); }

protected:
    KryHostObject() = default;
    KryHostObject(const KryHostObject&) = delete;
    KryHostObject& operator=(const KryHostObject&) = delete;

private:
    template <class I, class... More>
    void Find(REFIID iid, void** out) {
        if (iid == KryIidOf<I>()) {
            *out = static_cast<I*>(this);
            return;
        }
        if constexpr (sizeof...(More) > 0) Find<More...>(iid, out);
    }

    ULONG refs_ = 0;
};

// Runs a call's body; a guard turns what the body throws into the call's HRESULT (and
// its error information). The plain guard lets it through.
using KryGuard = std::function<HRESULT(const std::function<HRESULT()>& body)>;

// A map by key: position 3 of its interface is get_Item(VARIANT key, Item** item). The
// look-up gets the key as the module passed it and returns the object, which stays its
// owner's (the map hands out a new reference), or null for a key it does not know:
// the call then answers S_OK and null.
template <class Base, class Item>
class KryKeyedMap final : public Base {
public:
    using Lookup = std::function<Item*(const VARIANT& key)>;
    explicit KryKeyedMap(Lookup lookup, KryGuard guard = {}) : lookup_(std::move(lookup)), guard_(std::move(guard)) {}

    HRESULT STDMETHODCALLTYPE get_Item(VARIANT key, Item** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        auto body = [&]() -> HRESULT {
            if (Item* found = lookup_(key)) {
                found->AddRef();
                *item = found;
            }
            return S_OK;
        };
        return guard_ ? guard_(body) : body();
    }

private:
    Lookup lookup_;
    KryGuard guard_;
};

// The 0-based place a list index names: a VARIANT that converts to a 4-byte integer
// from 1 to size. False for any other.
inline bool KryListIndex(const VARIANT& index, std::size_t size, std::size_t& at) {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, &index, 0, VT_I4))) return false;
    LONG i = v.lVal;
    if (i < 1 || static_cast<std::size_t>(i) > size) return false;
    at = static_cast<std::size_t>(i - 1);
    return true;
}

// A 1-based list: position 3 of its interface is get_Item(VARIANT index, Item** item),
// position 5 get_Count(LONG* count). The list makes the object at a place when it is
// asked for (a new reference); an index it does not have is DISP_E_BADINDEX.
template <class Base, class Item>
class KryIndexedList final : public Base {
public:
    using Make = std::function<CComRef<Item>(std::size_t at)>;
    KryIndexedList(std::size_t size, Make make) : size_(size), make_(std::move(make)) {}

    HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, Item** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        std::size_t at;
        if (!KryListIndex(index, size_, at)) return DISP_E_BADINDEX;
        *item = make_(at).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(size_);
        return S_OK;
    }

private:
    std::size_t size_;
    Make make_;
};

// An IEnumVARIANT over a snapshot of objects, handed out as VT_UNKNOWN values. Clones
// share the snapshot and start where the original stands.
template <class Base, class Item>
class KryEnumerator final : public Base {
public:
    using Items = std::shared_ptr<const std::vector<CComRef<Item>>>;
    explicit KryEnumerator(Items items, std::size_t at = 0) : items_(std::move(items)), at_(at) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* values, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (count == 0) return S_OK;
        if (!values || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        for (; n < count && at_ < items_->size(); ++n, ++at_) {
            VariantInit(&values[n]);
            values[n].vt = VT_UNKNOWN;
            values[n].punkVal = (*items_)[at_].Get();
            if (values[n].punkVal) values[n].punkVal->AddRef();
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        std::size_t left = items_->size() - at_;
        at_ += std::min<std::size_t>(count, left);
        return count > left ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        at_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
        if (!out) return E_POINTER;
        auto copy = new KryEnumerator(items_, at_);
        copy->AddRef();
        *out = copy;
        return S_OK;
    }

private:
    Items items_;
    std::size_t at_;
};
