// Error information: one object per report, one installed object per thread.
#include <atomic>
#include <new>
#include <optional>
#include <string>

#include "platform/com.h"
#include "platform/detail_text.h"

namespace {

// Both bases derive from IUnknown, so the object holds two IUnknown parts. The single overrides of
// QueryInterface, AddRef and Release serve both, and one count keeps the object alive whichever
// face a caller holds.
class ErrorInfo final : public ICreateErrorInfo, public IErrorInfo {
public:
    // IUnknown, shared by both faces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // IUnknown is answered through the ICreateErrorInfo part on either face, so callers
        // comparing IUnknown pointers see one identity. A direct cast to IUnknown would be
        // ambiguous here.
        if (riid == IID_IUnknown || riid == IID_ICreateErrorInfo) {
            *ppv = static_cast<ICreateErrorInfo*>(this);
        } else if (riid == IID_IErrorInfo) {
            *ppv = static_cast<IErrorInfo*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because refs_ no longer exists once delete has run.
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // ICreateErrorInfo
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override {
        guid_ = rguid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return store(source_, text); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override { return store(description_, text); }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return store(helpFile_, text); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
        helpContext_ = context;
        return S_OK;
    }

    // IErrorInfo
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* out) override {
        if (!out) return E_INVALIDARG;
        *out = guid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override { return load(source_, out); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override { return load(description_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override { return load(helpFile_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* out) override {
        if (!out) return E_INVALIDARG;
        *out = helpContext_;
        return S_OK;
    }

private:
    // Private, so that outside code cannot delete the object and must go through Release.
    ~ErrorInfo() = default;

    // Copies the text, so the caller keeps its buffer; null unsets the field. A failed allocation
    // becomes a result code, because an exception must not cross a COM method.
    static HRESULT store(std::optional<std::u16string>& field, LPOLESTR text) {
        try {
            if (text)
                field = std::u16string(kry_platform::textView(text));
            else
                field.reset();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    // An unset text reads as a null BSTR.
    static HRESULT load(const std::optional<std::u16string>& field, BSTR* out) {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (!field) return S_OK;
        *out = KryBstrFromView(*field);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    // Starts at 1, the creator's own reference, which is why CreateErrorInfo does not call AddRef.
    std::atomic<ULONG> refs_{1};
    GUID guid_ = GUID_NULL;
    std::optional<std::u16string> source_, description_, helpFile_;
    DWORD helpContext_ = 0;
};

// The thread's installed object; released when the thread ends.
struct ThreadErrorInfo {
    // Owns one reference while not null.
    IErrorInfo* info = nullptr;
    ~ThreadErrorInfo() {
        if (info) info->Release();
    }
};
thread_local ThreadErrorInfo current;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
    if (!pperrinfo) return E_INVALIDARG;
    *pperrinfo = new (std::nothrow) ErrorInfo();
    return *pperrinfo ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* perrinfo) {
    // Taken before the old object is released: when the installed object is installed again and
    // the thread holds its last reference, the reverse order would destroy it. Null just empties
    // the slot.
    if (perrinfo) perrinfo->AddRef();
    IErrorInfo* old = current.info;
    current.info = perrinfo;
    // Released after the slot is updated, so a Release that calls back into these functions finds
    // the new object there.
    if (old) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** pperrinfo) {
    if (!pperrinfo) return E_INVALIDARG;
    *pperrinfo = current.info;
    // The thread's reference passes to the caller without an AddRef, so a second call returns
    // S_FALSE until another object is installed.
    current.info = nullptr;
    return *pperrinfo ? S_OK : S_FALSE;
}
