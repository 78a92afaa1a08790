/*
 * Implements the COM object that keeps the host's settings and turns a publish call into one
 * WriteJobFile call. CreateConsolePublisher builds it, and its life then follows its reference
 * count. The setters store their own copies of texts, and the getters hand out fresh ones for the
 * caller to free. A target folder must be set before publishing, because without one Publish
 * returns early with its flag false. Work that can throw runs inside RunGuarded, while the plain
 * getters and setters return their HRESULT directly.
 */
#include "publisher/console_publisher.h"

#include <new>
#include <string>
#include <utility>

#include "host/com_ptr.h"
#include "services/error_reporting.h"
#include "services/localization.h"
#include "services/module_state.h"
#include "services/string_table.h"
#include "publisher/job_file.h"

namespace {

// The scopes PublishAll and PublishExtended hand to Publish.
constexpr LONG kScopeAll = 0x7FFF;
constexpr LONG kScopeExtended = 0x10000;

// A copy of a BSTR that keeps a null one null.
HRESULT CopyBstr(BSTR from, BSTR* to) {
    *to = nullptr;
    if (!from) return S_OK;
    *to = SysAllocStringLen(from, SysStringLen(from));
    // SysAllocStringLen gives a non-null BSTR even for an empty text, so null here means that
    // memory ran out.
    return *to ? S_OK : E_OUTOFMEMORY;
}

HRESULT NewBstr(std::u16string_view text, BSTR* to) {
    *to = KryBstrFromView(text);
    return *to ? S_OK : E_OUTOFMEMORY;
}

// Replaces the text held in field by a copy of from.
HRESULT StoreBstr(BSTR from, BSTR& field) {
    BSTR copy = nullptr;
    // The copy is made before the old text is freed, so a failure leaves the field as it was, and
    // passing in the field's own BSTR still works.
    if (HRESULT hr = CopyBstr(from, &copy); FAILED(hr)) return hr;
    SysFreeString(std::exchange(field, copy));
    return S_OK;
}

// Hands out the object held in field asked for interface I; null when field is null.
template <class I>
HRESULT QueryHeld(const CComRef<IUnknown>& field, I** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An unset object is not an error: the caller gets S_OK and a null pointer, and has to test
    // the pointer.
    if (!field) return S_OK;
    // The reference that QueryInterface adds belongs to the caller. An object without the
    // interface passes its failure code on.
    HRESULT hr = field->QueryInterface(KryIidOf<I>(), reinterpret_cast<void**>(out));
    if (FAILED(hr)) *out = nullptr;
    return hr;
}

class CConsolePublisher final : public IDispatch, public IqePublisher, public ISupportErrorInfo {
public:
    CConsolePublisher() : version(KryBstrFromView(GetVersionText())) {
        // A constructor cannot return an HRESULT, so a failed allocation leaves as an exception,
        // which CreateConsolePublisher meets inside RunGuarded. The destructor does not run in
        // that case, but no BSTR is held yet.
        if (!version) throw std::bad_alloc();
    }
    CConsolePublisher(const CConsolePublisher&) = delete;
    CConsolePublisher& operator=(const CConsolePublisher&) = delete;

    // ---- IUnknown ----------------------------------------------------------------

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Three bases derive from IUnknown, so the cast has to name one. Answering through
        // IDispatch each time gives the object a single IUnknown pointer, by which COM callers
        // compare identity.
        if (iid == IID_IUnknown || iid == IID_IDispatch)
            *out = static_cast<IDispatch*>(this);
        else if (iid == KryIidOf<IqePublisher>())
            *out = static_cast<IqePublisher*>(this);
        else if (iid == IID_ISupportErrorInfo)
            *out = static_cast<ISupportErrorInfo*>(this);
        else
            return E_NOINTERFACE;
        // Reached only when an interface was found, so a refused request leaves the count alone.
        ++refs;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs;
        // The count is kept in a local because the member is gone after the delete. The destructor
        // is private, so outside code has to end the object through Release.
        if (left == 0) delete this;
        return left;
    }

    // ---- IDispatch: no type information, no late binding -------------------------

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

    // ---- ISupportErrorInfo -------------------------------------------------------

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
        return iid == KryIidOf<IqePublisher>() ? S_OK : S_FALSE;
    }

    // ---- IqePublisher ------------------------------------------------------------

    HRESULT STDMETHODCALLTYPE get_Language(BSTR* tag) override {
        if (!tag) return E_POINTER;
        *tag = nullptr;
        // The text is fetched inside the guard, so an exception from it does not cross the COM
        // boundary. The out pointer is already null by then.
        return RunGuarded(kConsolePublisherClsid, [&] { return NewBstr(GetLanguage(), tag); });
    }
    HRESULT STDMETHODCALLTYPE put_Language(BSTR tag) override {
        return RunGuarded(kConsolePublisherClsid, [&] { return SetLanguage(tag); });
    }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        return RunGuarded(kConsolePublisherClsid,
                          [&] { return NewBstr(LoadResourceString(IDS_PUBLISHER_NAME), name); });
    }
    HRESULT STDMETHODCALLTYPE get_Version(BSTR* out) override { return out ? CopyBstr(version, out) : E_POINTER; }
    HRESULT STDMETHODCALLTYPE get_Note(BSTR* out) override { return out ? CopyBstr(note, out) : E_POINTER; }
    HRESULT STDMETHODCALLTYPE put_Note(BSTR text) override { return StoreBstr(text, note); }
    HRESULT STDMETHODCALLTYPE get_Progress(IqeProgress** out) override { return QueryHeld(progress, out); }
    HRESULT STDMETHODCALLTYPE put_Progress(IUnknown* object) override {
        // Any object is accepted, and null clears the field. Whether it offers IqeProgress shows
        // only when get_Progress asks for that interface.
        progress = CComRef<IUnknown>(object);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReservedValueA(LONG* value) override { return Zero(value); }
    HRESULT STDMETHODCALLTYPE get_ReservedValueB(LONG* value) override { return Zero(value); }
    HRESULT STDMETHODCALLTYPE get_Properties(IqeProperties** out) override { return QueryHeld(properties, out); }
    HRESULT STDMETHODCALLTYPE get_TargetFolder(BSTR* out) override {
        return out ? CopyBstr(targetFolder, out) : E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE put_TargetFolder(BSTR folder) override { return StoreBstr(folder, targetFolder); }
    HRESULT STDMETHODCALLTYPE get_ReservedText(BSTR* out) override {
        return out ? CopyBstr(reservedText, out) : E_POINTER;
    }

    // A failed publish shows in the flag and the thread's error information; the
    // result is S_OK then. Only a null flag pointer (E_POINTER) and a job file that
    // cannot be created (E_FAIL) show in the result.
    HRESULT STDMETHODCALLTYPE Publish(IqePublishSource* source, LONG /*scope*/, LONG /*extra*/,
                                      VARIANT_BOOL* succeeded) override {
        if (!succeeded) return E_POINTER;
        *succeeded = VARIANT_FALSE;
        // SysStringLen returns 0 for a null BSTR, so a folder never set and an empty one end
        // alike: S_OK with the flag still false.
        if (SysStringLen(targetFolder) == 0) return S_OK;
        return RunGuarded(
            kConsolePublisherClsid,
            [&] {
                // A copy: the folder read at the start holds for the whole call.
                const std::u16string folder(KryBstrView(targetFolder));
                // WriteJobFile returns false only while no file has been created: the path cannot
                // be converted, or no temporary name could be opened. Later failures, a null
                // source among them, are thrown, and the flag keeps the false set above.
                if (!WriteJobFile(folder, source)) return E_FAIL;
                *succeeded = VARIANT_TRUE;
                return S_OK;
            },
            GuardMode::Publish);
    }
    HRESULT STDMETHODCALLTYPE PublishAll(IqePublishSource* source, LONG extra, VARIANT_BOOL* succeeded) override {
        // Publish ignores both the scope and the extra value, so all three publish methods write
        // the same file for the same source.
        return static_cast<IqePublisher*>(this)->Publish(source, kScopeAll, extra, succeeded);
    }
    HRESULT STDMETHODCALLTYPE PublishExtended(IqePublishSource* source, LONG extra,
                                              VARIANT_BOOL* succeeded) override {
        return static_cast<IqePublisher*>(this)->Publish(source, kScopeExtended, extra, succeeded);
    }

    HRESULT STDMETHODCALLTYPE ReservedCallA(LONG, LONG, VARIANT_BOOL* result) override { return False(result); }
    HRESULT STDMETHODCALLTYPE ReservedCallB(LONG, LONG, LONG, LONG, LONG, LONG* result) override {
        return Zero(result);
    }
    HRESULT STDMETHODCALLTYPE ReservedCallC(LONG, VARIANT_BOOL* result) override { return False(result); }
    HRESULT STDMETHODCALLTYPE ReservedCallD(LONG* result) override { return Zero(result); }

private:
    ~CConsolePublisher() {
        // SysFreeString accepts null, so texts that were never set need no test.
        SysFreeString(version);
        SysFreeString(note);
        SysFreeString(targetFolder);
        SysFreeString(reservedText);
    }

    static HRESULT Zero(LONG* out) {
        if (!out) return E_POINTER;
        *out = 0;
        return S_OK;
    }
    static HRESULT False(VARIANT_BOOL* out) {
        if (!out) return E_POINTER;
        *out = VARIANT_FALSE;
        return S_OK;
    }

    // Declared first and therefore destroyed last, after the references to the host's objects have
    // been dropped.
    CModuleLock moduleLock;
    // Starts at zero, so whoever creates the object must take a reference before any paired
    // QueryInterface and Release.
    ULONG refs = 0;

    BSTR version = nullptr;
    BSTR note = nullptr;
    CComRef<IUnknown> progress;
    CComRef<IUnknown> properties;  // never set: the host's property object is not offered
    BSTR targetFolder = nullptr;
    // Nothing here assigns it, so get_ReservedText hands out null with S_OK.
    BSTR reservedText = nullptr;
};

}  // namespace

HRESULT CreateConsolePublisher(IqePublisher** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return RunGuarded(kConsolePublisherClsid, [&] {
        // The nothrow form covers only the object's own memory. An exception from the constructor
        // still passes through to RunGuarded.
        CConsolePublisher* made = new (std::nothrow) CConsolePublisher();
        if (!made) return E_OUTOFMEMORY;
        // This temporary reference keeps the object alive during the query. On success the count
        // goes 1, 2, 1 and the caller holds the last one. If the query fails it goes 1, 0, and
        // Release deletes the object.
        made->AddRef();
        HRESULT hr = made->QueryInterface(KryIidOf<IqePublisher>(), reinterpret_cast<void**>(out));
        made->Release();
        return hr;
    });
}
