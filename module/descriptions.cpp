/*
 * Offers a COM collection of two entries, a driver and a publisher, and creates the object an
 * entry stands for. CreateQELDescriptions makes the collection and calls BuildList, which fills
 * items_ with CQELDescription objects held as VT_DISPATCH variants. Lookups go through get_Item
 * and FindEntry, and CreateDriver and CreatePublisher check the kind of the entry found before
 * they create anything. CDescriptionsEnum reads the same list by position rather than from a copy,
 * so it sees a list rebuilt after a language change. The collection can be aggregated: its
 * interfaces delegate to an outer unknown, while InnerUnknown controls its lifetime.
 */
#include "module/descriptions.h"

#include "driver/kry_driver.h"
#include "host/checked_call.h"
#include "host/com_values.h"
#include "services/error_reporting.h"
#include "services/localization.h"
#include "services/module_state.h"
#include "services/string_table.h"
#include "publisher/console_publisher.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

namespace {


// One entry of the collection. Its fields are set once, right after creation.
class CQELDescription final : public IqeQELDDescription2, public IDispatch, public ISupportErrorInfo {
public:
    // These texts are copies made when the list is built. A client that keeps an entry across a
    // language change still sees the old language, because the list gets new entries instead of
    // updated ones.
    std::u16string kind, progID, name, description;
    LONG code = 0;
    VARIANT_BOOL isPublisher = VARIANT_FALSE;
    VARIANT_BOOL isDriver = VARIANT_FALSE;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Several bases contain an IUnknown, and COM identity needs the same pointer for every
        // IUnknown request, so this cast is fixed to one base. The older description interface is
        // served by the same pointer.
        if (iid == IID_IUnknown || iid == KryIidOf<IqeQELDDescription>() || iid == KryIidOf<IqeQELDDescription2>())
            *out = static_cast<IqeQELDDescription2*>(this);
        else if (iid == IID_IDispatch)
            *out = static_cast<IDispatch*>(this);
        else if (iid == IID_ISupportErrorInfo)
            *out = static_cast<ISupportErrorInfo*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // The list owns one reference and clients own the others, so an entry can outlive both the
    // list and the collection.
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    // IqeQELDDescription / IqeQELDDescription2
    HRESULT STDMETHODCALLTYPE get_Kind(BSTR* out) override { return HandOutText(kind, out); }
    HRESULT STDMETHODCALLTYPE get_ProgID(BSTR* out) override { return HandOutText(progID, out); }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override { return HandOutText(name, out); }
    HRESULT STDMETHODCALLTYPE get_Description(BSTR* out) override { return HandOutText(description, out); }
    HRESULT STDMETHODCALLTYPE get_Code(LONG* out) override {
        if (!out) return E_POINTER;
        *out = code;
        return S_OK;
    }
    // The out VARIANT is overwritten, not cleared first.
    HRESULT STDMETHODCALLTYPE get_IsPublisher(VARIANT* out) override { return PutFlag(out, isPublisher); }
    HRESULT STDMETHODCALLTYPE get_IsDriver(VARIANT* out) override { return PutFlag(out, isDriver); }

    // IDispatch: the entry offers no automation of its own.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // ISupportErrorInfo
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
        return iid == KryIidOf<IqeQELDDescription>() || iid == KryIidOf<IqeQELDDescription2>() ? S_OK : S_FALSE;
    }

private:
    static HRESULT PutFlag(VARIANT* out, VARIANT_BOOL value) {
        if (!out) return E_POINTER;
        out->vt = VT_BOOL;
        out->boolVal = value;
        return S_OK;
    }

    // The first reference is the one AddEntry adopts and then passes to the list.
    std::atomic<ULONG> refs_{1};
    CModuleLock lock_;
};

// Declared ahead because the enumerator stores a pointer to it. Next and Skip are defined after
// the collection, since they need its Items method.
class CQELDescriptions;

// Enumerates the collection's list in place; keeps the collection alive.
class CDescriptionsEnum final : public IEnumVARIANT {
public:
    // Takes the collection twice: as a plain pointer for reading the list and as the controlling
    // unknown for the reference. In an aggregate that unknown is the outer object, which is the
    // one that has to stay alive.
    CDescriptionsEnum(CQELDescriptions* owner, IUnknown* ownerIdentity, std::size_t position)
        : owner_(owner), keepAlive_(ownerIdentity), position_(position) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IEnumVARIANT) return E_NOINTERFACE;
        *out = static_cast<IEnumVARIANT*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    // The copy starts at the current position and then moves independently. Its initial reference
    // goes to the caller.
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) CDescriptionsEnum(owner_, keepAlive_.Get(), position_);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    // Not counted; it stays valid only because keepAlive_ holds the object that owns it.
    CQELDescriptions* owner_;
    CComRef<IUnknown> keepAlive_;
    // Zero-based index of the next entry to deliver, unlike the positions passed to get_Item,
    // which start at 1.
    std::size_t position_;
    std::atomic<ULONG> refs_{1};
    CModuleLock lock_;
};

// Both collection interfaces declare the members up to position 15, and one override here serves
// both. They differ from position 16 on, which is why get_Item and get_Item2 are separate methods.
class CQELDescriptions final : public IqeQELDDescriptions,
                               public IqeQELDDescriptions2,
                               public IDispatch,
                               public ISupportErrorInfo {
public:
    // Without an outer object the collection becomes its own controlling unknown. Taking the
    // address of inner_ before it is constructed is allowed because it is only stored here.
    explicit CQELDescriptions(IUnknown* outer) : outer_(outer ? outer : &inner_), inner_(this) {}
    ~CQELDescriptions() { ClearItems(); }

    // Returns the pointer without adding a reference; the creator uses it to manage the initial
    // one.
    IUnknown* Inner() { return &inner_; }

    // Builds the list: the collection's name, then the driver and the publisher
    // entries, with the strings of the current language.
    HRESULT BuildList() {
        // AddEntry allocates with plain new and can throw, so the work runs inside RunGuarded and
        // the method returns its HRESULT.
        return RunGuarded(CLSID_QELDescriptions, [&]() -> HRESULT {
            // Loaded before the old list is cleared, so a failure at this point leaves the
            // existing entries in place.
            name = LoadResourceString(IDS_PROJNAME);
            ClearItems();
            // Becomes position 1, and the publisher below position 2. The kind text is also a
            // lookup key and is compared by CreateDriver, so it must change in both places
            // together.
            AddEntry(u"Driver", u"kryQEL1.kryDriver", IDS_DRIVER_NAME, IDS_DRIVER_DESCRIPTION, 49, VARIANT_FALSE,
                     VARIANT_TRUE);
            AddEntry(u"Publisher", u"kryQEL1.kryPublisher", IDS_PUBLISHER_NAME, IDS_PUBLISHER_DESCRIPTION, 1,
                     VARIANT_TRUE, VARIANT_FALSE);
            return S_OK;
        });
    }

    // Hands out the live list, not a copy, so a reference must not be kept across a rebuild.
    const std::vector<VARIANT>& Items() const { return items_; }

    // IUnknown of the interfaces: the controlling unknown's.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return outer_->QueryInterface(iid, out); }
    // References to any of the collection's interfaces are counted by the controlling unknown.
    // Without aggregation that is inner_, so the count ends up in its refs_.
    ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

    // Positions 3 to 15, shared by both interfaces.
    HRESULT STDMETHODCALLTYPE get_ProgID(BSTR* out) override { return HandOutText(u"kryQEL1.QELDescriptions", out); }
    HRESULT STDMETHODCALLTYPE get_Language(BSTR* out) override { return HandOutText(GetLanguage(), out); }
    HRESULT STDMETHODCALLTYPE put_Language(BSTR tag) override {
        // The result describes the language change alone. The list is rebuilt in either case, with
        // the language that is current after this call.
        HRESULT hr = SetLanguage(tag);
        BuildList();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override { return HandOutText(name, out); }
    HRESULT STDMETHODCALLTYPE get_ReservedValue(LONG* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Version(BSTR* out) override { return HandOutText(version, out); }
    HRESULT STDMETHODCALLTYPE get_OptionA(VARIANT* out) override {
        if (!out) return E_POINTER;
        out->vt = VT_BOOL;
        out->boolVal = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsOptionA(VARIANT_BOOL* out) override {
        if (!out) return E_POINTER;
        VARIANT value;
        VariantInit(&value);
        // The variant needs no clearing afterwards, because a VT_BOOL owns nothing.
        HRESULT hr = static_cast<IqeQELDDescriptions*>(this)->get_OptionA(&value);
        if (FAILED(hr)) return hr;
        *out = value.boolVal;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_OptionB(VARIANT_BOOL* out) override { return PutFlag(out, flagB); }
    HRESULT STDMETHODCALLTYPE IsOptionB(VARIANT_BOOL* out) override {
        if (!out) return E_POINTER;
        return static_cast<IqeQELDDescriptions*>(this)->get_OptionB(out);
    }
    HRESULT STDMETHODCALLTYPE get_OptionC(VARIANT_BOOL* out) override { return PutFlag(out, flagC); }
    // The LONG argument has no influence; the answer is that of get_OptionC for every value.
    HRESULT STDMETHODCALLTYPE IsOptionCFor(LONG, VARIANT_BOOL* out) override {
        if (!out) return E_POINTER;
        return static_cast<IqeQELDDescriptions*>(this)->get_OptionC(out);
    }
    // With the two-entry list, index 1 creates a driver, index 2 gives S_FALSE because that entry
    // is a publisher, and index 3 gives S_OK with a null pointer. A caller must therefore check
    // the pointer as well as the result.
    HRESULT STDMETHODCALLTYPE CreateDriver(VARIANT index, IqeQELD** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return RunGuarded(CLSID_QELDescriptions, [&]() -> HRESULT {
            CComRef<IqeQELDDescription> entry;
            HRESULT hr = static_cast<IqeQELDDescriptions*>(this)->get_Item(index, entry.Out());
            // An empty entry with a success code means a position beyond the end, and that success
            // is passed on.
            if (FAILED(hr) || !entry) return hr;
            if (KindOf(entry) != u"Driver") return S_FALSE;
            // The null outer creates the driver as an object of its own, not as part of this
            // collection.
            return CreateKRYDriver(nullptr, KryIidOf<IqeQELD>(), reinterpret_cast<void**>(out));
        });
    }

    // IqeQELDDescriptions 16 to 18.
    HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, IqeQELDDescription** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return RunGuarded(CLSID_QELDescriptions, [&]() -> HRESULT {
            // Throws for an unknown kind or a position below 1; only a position that is too high
            // comes back as null.
            const VARIANT* entry = FindEntry(index);
            if (!entry) return S_OK;  // a position beyond the end
            // The list stores IDispatch pointers, so the description interface has to be queried.
            // This also gives the caller a separate reference.
            ThrowIfFailed(entry->pdispVal->QueryInterface(KryIidOf<IqeQELDDescription>(), reinterpret_cast<void**>(out)));
            return S_OK;
        });
    }
    // The enumerator starts at the first entry and is created with one reference, which passes to
    // the caller.
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return RunGuarded(CLSID_QELDescriptions, [&]() -> HRESULT {
            *out = new CDescriptionsEnum(this, outer_, 0);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override {
        if (!out) return E_POINTER;
        *out = static_cast<LONG>(items_.size());
        return S_OK;
    }

    // IqeQELDDescriptions2 16 and 17.
    HRESULT STDMETHODCALLTYPE CreatePublisher(VARIANT index, IqePublisher** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return RunGuarded(CLSID_QELDescriptions, [&]() -> HRESULT {
            CComRef<IqeQELDDescription> entry;
            HRESULT hr = static_cast<IqeQELDDescriptions*>(this)->get_Item(index, entry.Out());
            if (FAILED(hr) || !entry) return hr;
            if (KindOf(entry) != u"Publisher") return S_FALSE;
            return CreateConsolePublisher(out);
        });
    }
    HRESULT STDMETHODCALLTYPE get_Item2(VARIANT index, IqeQELDDescription2** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return RunGuarded(CLSID_QELDescriptions, [&]() -> HRESULT {
            CComRef<IqeQELDDescription> entry;
            HRESULT hr = static_cast<IqeQELDDescriptions*>(this)->get_Item(index, entry.Out());
            if (FAILED(hr)) return hr;
            // Stricter than get_Item: with two entries, index 3 is a failure here, while get_Item
            // reports success with a null pointer.
            if (!entry) throw CHResultError(E_POINTER);
            ThrowIfFailed(entry->QueryInterface(KryIidOf<IqeQELDDescription2>(), reinterpret_cast<void**>(out)));
            return S_OK;
        });
    }

    // IDispatch: enumeration only.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override {
        // DISPID_NEWENUM is the member that automation clients call for a For Each loop. No other
        // member can be invoked.
        if (member != DISPID_NEWENUM) return E_NOTIMPL;
        if (!result) return E_POINTER;
        IUnknown* enumerator = nullptr;
        HRESULT hr = static_cast<IqeQELDDescriptions*>(this)->get__NewEnum(&enumerator);
        if (FAILED(hr)) return hr;
        if (!enumerator) return E_POINTER;
        result->vt = VT_UNKNOWN;
        // The enumerator's reference moves into the result, so it is not released here. Whatever
        // the result variant held before is overwritten, not cleared.
        result->punkVal = enumerator;
        return S_OK;
    }

    // ISupportErrorInfo
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
        return iid == KryIidOf<IqeQELDDescriptions>() || iid == KryIidOf<IqeQELDDescriptions2>() ? S_OK : S_FALSE;
    }

private:
    // The non-delegating unknown: the object's own identity and reference count.
    class InnerUnknown final : public IUnknown {
    public:
        explicit InnerUnknown(CQELDescriptions* owner) : owner_(owner) {}
        // Interface pointers handed out here belong to the owner, whose own QueryInterface goes
        // back to the controlling unknown. Only IUnknown is answered with this inner object.
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
            if (!out) return E_POINTER;
            *out = nullptr;
            if (iid == IID_IUnknown)
                *out = static_cast<IUnknown*>(this);
            else if (iid == KryIidOf<IqeQELDDescriptions>())
                *out = static_cast<IqeQELDDescriptions*>(owner_);
            else if (iid == KryIidOf<IqeQELDDescriptions2>())
                *out = static_cast<IqeQELDDescriptions2*>(owner_);
            else if (iid == IID_IDispatch)
                *out = static_cast<IDispatch*>(owner_);
            else if (iid == IID_ISupportErrorInfo)
                *out = static_cast<ISupportErrorInfo*>(owner_);
            else
                return E_NOINTERFACE;
            // The call goes through the pointer just returned, so the right count rises: the inner
            // one for IUnknown, the controlling unknown's for the other interfaces.
            static_cast<IUnknown*>(*out)->AddRef();
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
        ULONG STDMETHODCALLTYPE Release() override {
            ULONG n = --refs_;
            // This object is a member of the owner and is destroyed with it. The count is
            // therefore returned from a local, and no member may be touched after this line.
            if (n == 0) delete owner_;
            return n;
        }

    private:
        CQELDescriptions* owner_;
        // The initial reference belongs to CreateQELDescriptions, which releases it before it
        // returns.
        std::atomic<ULONG> refs_{1};
    };

    static HRESULT PutFlag(VARIANT_BOOL* out, VARIANT_BOOL value) {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }

    // get_Kind hands over a string that the caller has to free, so the text is copied first and
    // the BSTR released afterwards.
    static std::u16string KindOf(const CComRef<IqeQELDDescription>& entry) {
        BSTR kind = nullptr;
        Check(entry, entry->get_Kind(&kind));
        std::u16string text(KryBstrView(kind));
        SysFreeString(kind);
        return text;
    }

    void AddEntry(const char16_t* kind, const char16_t* progId, std::uint32_t nameId, std::uint32_t descriptionId,
                  LONG code, VARIANT_BOOL isPublisher, VARIANT_BOOL isDriver) {
        auto* entry = new CQELDescription();
        // The list takes over this first reference below; until then a failure
        // (out of memory) releases the entry again.
        CComRef<IDispatch> holder = CComRef<IDispatch>::Adopt(static_cast<IDispatch*>(entry));
        entry->kind = kind;
        entry->progID = progId;
        entry->name = LoadResourceString(nameId);
        entry->description = LoadResourceString(descriptionId);
        entry->code = code;
        entry->isPublisher = isPublisher;
        entry->isDriver = isDriver;
        // Makes room before the reference leaves holder. If push_back had to grow the vector and
        // failed, the detached entry would have no owner left.
        items_.reserve(items_.size() + 1);
        VARIANT item;
        VariantInit(&item);
        item.vt = VT_DISPATCH;
        item.pdispVal = holder.Detach();  // the list holds the one reference
        items_.push_back(item);
    }

    void ClearItems() {
        // A VARIANT has no destructor, so emptying the vector alone would never release the
        // entries.
        for (VARIANT& item : items_) VariantClear(&item);
        items_.clear();
    }

    // The entry an index names: a kind text, or a position from 1 (the 16-bit value
    // for VT_I2, the 32-bit value otherwise). Null for a position beyond the end.
    const VARIANT* FindEntry(const VARIANT& index) const {
        if (index.vt == VT_BSTR) {
            std::u16string_view wanted = KryBstrView(index.bstrVal);
            for (const VARIANT& item : items_) {
                // The cast relies on AddEntry being the only place that fills the list, always
                // with CQELDescription objects.
                auto* entry = static_cast<CQELDescription*>(item.pdispVal);
                // The comparison is exact, including case: "Driver" finds the first entry,
                // "driver" ends in the exception below.
                if (entry->kind == wanted) return &item;
            }
            throw CHResultError(E_INVALIDARG);
        }
        // A VT_I2 variant sets only 16 bits, so reading lVal would pick up undefined upper bits.
        // Other types are not converted: their 32 bits are taken as they are.
        LONG position = index.vt == VT_I2 ? index.iVal : index.lVal;
        if (position < 1) throw CHResultError(E_INVALIDARG);
        // With two entries, position 2 leads to items_[1] and position 3 to null.
        if (static_cast<std::size_t>(position) > items_.size()) return nullptr;
        return &items_[static_cast<std::size_t>(position) - 1];
    }

    // Held without a reference. An outer object owns its inner one, and counting it here would
    // form a cycle that is never freed.
    IUnknown* outer_;
    InnerUnknown inner_;
    CModuleLock lock_;
    std::u16string version = GetVersionText();
    std::u16string name;
    // Neither flag is changed by a method of this class, so options B and C read as false.
    VARIANT_BOOL flagB = VARIANT_FALSE;
    VARIANT_BOOL flagC = VARIANT_FALSE;
    // Each element is a VT_DISPATCH variant that owns one reference to its entry, released by
    // ClearItems.
    std::vector<VARIANT> items_;
};

HRESULT CDescriptionsEnum::Next(ULONG count, VARIANT* items, ULONG* fetched) {
    // The caller may leave out fetched only when asking for exactly one item, where the return
    // value alone tells whether it arrived.
    if (!items || (!fetched && count != 1)) return E_POINTER;
    const std::vector<VARIANT>& list = owner_->Items();
    ULONG done = 0;
    while (done < count && position_ < list.size()) {
        // VariantCopy clears its destination first, so an uninitialized variant could make it
        // release a garbage pointer.
        VariantInit(&items[done]);
        HRESULT hr = VariantCopy(&items[done], &list[position_]);
        if (FAILED(hr)) {
            // On failure the caller receives nothing, so the references already copied are
            // released again.
            for (ULONG i = 0; i < done; ++i) VariantClear(&items[i]);
            if (fetched) *fetched = 0;
            return hr;
        }
        ++done;
        ++position_;
    }
    if (fetched) *fetched = done;
    // Asking for 5 items at the start of a two-entry list delivers 2 and returns S_FALSE, which
    // ends a loop over the collection.
    return done == count ? S_OK : S_FALSE;
}

HRESULT CDescriptionsEnum::Skip(ULONG count) {
    const std::size_t size = owner_->Items().size();
    // The size is read anew at each call and the position may lie beyond it if the list became
    // shorter. A plain unsigned subtraction would then wrap to a huge number.
    const std::size_t left = position_ < size ? size - position_ : 0;
    // Skipping exactly what is left succeeds: at position 1 of 2, a count of 1 moves to the end
    // with S_OK, and a count of 2 also moves there but returns S_FALSE.
    if (count > left) {
        position_ = size;
        return S_FALSE;
    }
    position_ += count;
    return S_OK;
}

}  // namespace

HRESULT CreateQELDescriptions(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An aggregating caller has to receive the inner unknown; any other interface would delegate
    // straight back to the outer object.
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) CQELDescriptions(outer);
    if (!object) return E_OUTOFMEMORY;
    IUnknown* inner = object->Inner();  // holds the first reference
    HRESULT hr = object->BuildList();
    if (FAILED(hr)) {
        // Drops the only reference, which deletes the collection together with the entries built
        // so far.
        inner->Release();
        return hr;
    }
    hr = inner->QueryInterface(iid, out);
    // After a successful query the caller's reference remains. If the query failed, this was the
    // last one and the object is deleted, so both outcomes share the same path.
    inner->Release();
    return hr;
}
