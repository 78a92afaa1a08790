#pragma once
// The task file: one job of a loaded datalog, as the host sees it. The driver's scan
// makes one per job, binds it with Initialize and lists it in the host's task list.
// It reads the job's descriptive texts once, when bound, and offers them through
// IqeFile and through a host property object whose entries fill the task list's
// columns. Through IKRYFile the host (or the driver on its behalf) hands it an
// import target and a progress object and starts the import of the job's data.
//
// The task file shares ownership of its repository: a later scan of the driver drops
// the driver's references, but a task file of an earlier scan still imports the data
// it was made from.
//
// Single-threaded reference counts; the object holds a module lock while it lives.

#include <cstdint>
#include <memory>
#include <string>

#include "host/com_ptr.h"
#include "host/com_values.h"
#include "host/module_interfaces.h"
#include "services/module_state.h"

class clsJobRepository;

// Seconds since 1970-01-01 00:00:00 universal time as a DATE, without any time-zone
// shift (through a file time and a calendar time): 0 gives 25569.0.
DATE ToDate(std::int32_t seconds);

// What the task file read from its job when it was bound.
struct TaskFacts {
    std::u16string fieldName;
    std::u16string farmName;
    std::u16string id;
    std::u16string path;
    std::u16string folder;
    std::u16string fileName;
    std::u16string taskName;
    std::u16string extension;
    std::u16string farmKey;
    std::u16string fieldKey;
    std::u16string taskType;
    DATE startTime = 0;
    DATE endTime = 0;
};

class CConsoleFile final : public IqeFile, public IKRYFile, public ISupportErrorInfo {
public:
    // A new, unbound task file holding the only reference.
    static CComRef<CConsoleFile> Create();

    // Binds the task file to a job and reads the job's texts; fills a new host
    // property object with the column values. Raises on failure (a time text that is
    // not a 32-bit number, a property object that could not be made, a failed host
    // call, a job index the repository does not have).
    void Initialize(std::shared_ptr<clsJobRepository> repository, std::int32_t jobIndex);

    IqeFile* AsFile() { return static_cast<IqeFile*>(this); }
    IKRYFile* AsKRYFile() { return static_cast<IKRYFile*>(this); }
    const TaskFacts& Facts() const { return facts_; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IqeFile
    HRESULT STDMETHODCALLTYPE get_ID(BSTR* id) override;
    HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) override;
    HRESULT STDMETHODCALLTYPE get_Folder(BSTR* folder) override;
    HRESULT STDMETHODCALLTYPE get_FileName(BSTR* fileName) override;
    HRESULT STDMETHODCALLTYPE get_Extension(BSTR* extension) override;
    HRESULT STDMETHODCALLTYPE get_OptionA(VARIANT_BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_ReservedText(BSTR* text) override;
    HRESULT STDMETHODCALLTYPE get_Properties(IqeProperties** properties) override;
    HRESULT STDMETHODCALLTYPE get_Selected(VARIANT_BOOL* selected) override;
    HRESULT STDMETHODCALLTYPE put_Selected(VARIANT_BOOL selected) override;
    HRESULT STDMETHODCALLTYPE get_Tag(VARIANT* tag) override;
    HRESULT STDMETHODCALLTYPE put_Tag(VARIANT tag) override;

    // IDispatch (the dispatch side of IKRYFile: type information from the module's
    // type library, which does not describe IKRYFile, so these answer the lookup's
    // failure)
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** typeInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

    // IKRYFile
    HRESULT STDMETHODCALLTYPE Import(LONG batchIndex) override;
    HRESULT STDMETHODCALLTYPE putref_Target(IUnknown* target) override;
    HRESULT STDMETHODCALLTYPE putref_Progress(IUnknown* progress) override;

    // ISupportErrorInfo
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

    CConsoleFile(const CConsoleFile&) = delete;
    CConsoleFile& operator=(const CConsoleFile&) = delete;

private:
    CConsoleFile();
    ~CConsoleFile();

    CModuleLock lock_;
    ULONG refs_ = 0;

    std::shared_ptr<clsJobRepository> repository_;
    std::int32_t jobIndex_ = -1;
    CComRef<IqeProgress> progress_;
    CComRef<IqeImportTarget> target_;
    CComRef<IuvkUOMFactory> uomFactory_;
    TaskFacts facts_;
    bool factsSet_ = false;  // the texts were set by Initialize
    const VARIANT_BOOL optionA_ = VARIANT_TRUE;
    CComRef<IqeProperties> properties_;
    VARIANT_BOOL selected_ = VARIANT_FALSE;
    CVariant tag_;
};
