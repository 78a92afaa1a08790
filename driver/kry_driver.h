#pragma once
// The driver the host reads a console medium with: it declares the task view's key
// fields and columns, scans a medium (a folder of "*.acf" datalogs, or one file of
// any name) into one job repository per file and lists one task file per job, and
// imports the tasks the user left selected. A folder's datalogs are read on several
// threads (driver/medium_reading.h); every call on the host stays on the calling thread.
//
// The driver owns the repositories of its last scan (shared with the task files it
// listed, which keep the data of their own scan alive after the next one).
//
// Creatable plain or aggregated; single-threaded reference counts; holds a module
// lock while it lives.

#include <memory>
#include <string>
#include <vector>

#include "host/com_ptr.h"
#include "host/module_interfaces.h"
#include "services/module_state.h"

class clsJobRepository;

// Makes a driver and asks it for `iid`. With an outer object (aggregation) only
// IID_IUnknown may be asked for (else CLASS_E_NOAGGREGATION), and the result is the
// driver's own, non-delegating IUnknown. The driver's final construction step runs
// before the object is handed out; its failure destroys the object and is returned.
HRESULT CreateKRYDriver(IUnknown* outer, REFIID iid, void** out);

class CKRYDriver final : public IqeQELD, public IDispatch, public ISupportErrorInfo {
public:
    // IUnknown (delegating to the outer object when aggregated)
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IqeQELD
    HRESULT STDMETHODCALLTYPE get_Language(BSTR* tag) override;
    HRESULT STDMETHODCALLTYPE put_Language(BSTR tag) override;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override;
    HRESULT STDMETHODCALLTYPE get_Version(BSTR* version) override;
    HRESULT STDMETHODCALLTYPE get_OptionA(VARIANT_BOOL* value) override;
    HRESULT STDMETHODCALLTYPE DefineColumns(IqeTaskView* view, VARIANT_BOOL* ok) override;
    HRESULT STDMETHODCALLTYPE ReadMedium(IqeTaskView* view, BSTR path, IUnknown* reserved, VARIANT_BOOL* ok) override;
    HRESULT STDMETHODCALLTYPE ImportTasks(IUnknown* target, IqeTaskList* tasks, IqeProgress* progress,
                                          VARIANT_BOOL* ok) override;
    HRESULT STDMETHODCALLTYPE get_OptionB(VARIANT_BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_OptionC(VARIANT_BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_OptionD(VARIANT_BOOL* value) override;
    HRESULT STDMETHODCALLTYPE IsOptionD(VARIANT_BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_OptionE(VARIANT_BOOL* value) override;
    HRESULT STDMETHODCALLTYPE IsOptionE(VARIANT_BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_Note(BSTR* note) override;
    HRESULT STDMETHODCALLTYPE put_Note(BSTR note) override;
    HRESULT STDMETHODCALLTYPE get_ReservedValue(LONG* value) override;

    // IDispatch: not offered (every method answers E_NOTIMPL)
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** typeInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

    // ISupportErrorInfo
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

    // The repositories of the last scan, in scan order.
    const std::vector<std::shared_ptr<clsJobRepository>>& Repositories() const { return repositories_; }

    CKRYDriver(const CKRYDriver&) = delete;
    CKRYDriver& operator=(const CKRYDriver&) = delete;

private:
    friend HRESULT CreateKRYDriver(IUnknown* outer, REFIID iid, void** out);

    // The driver's own IUnknown: the identity an aggregating outer object holds.
    class Inner final : public IUnknown {
    public:
        explicit Inner(CKRYDriver& driver) : driver_(driver) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

    private:
        CKRYDriver& driver_;
    };

    explicit CKRYDriver(IUnknown* outer);
    ~CKRYDriver();
    // The last construction step, run before the object is handed out.
    HRESULT FinalConstruct();

    HRESULT Scan(IqeTaskList* tasks, std::u16string_view path);

    CModuleLock lock_;
    Inner inner_;
    IUnknown* controlling_;  // the outer object, or inner_
    ULONG refs_ = 0;

    std::u16string version_;
    std::u16string note_;
    std::vector<std::shared_ptr<clsJobRepository>> repositories_;
};
