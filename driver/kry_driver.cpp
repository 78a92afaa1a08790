/*
 * Implements the driver object through which a host lists the jobs of datalog files and imports
 * the chosen ones. DefineColumns sets up the host's task view, ReadMedium fills its task list
 * through Scan, and ImportTasks later walks such a list and runs the selected entries. The scan
 * and the import are joined only by the host's list: each task file shares ownership of its
 * repository, so repositories_ may be cleared by a new scan in between. Reference counting is
 * split, with Inner owning the count and the lifetime while the driver's other interfaces delegate
 * to the controlling unknown, which is the outer object under aggregation.
 */
#include "driver/kry_driver.h"

#include <new>
#include <string>

#include "driver/console_file.h"
#include "driver/driver_ids.h"
#include "driver/medium_reading.h"
#include "driver/path_parts.h"
#include "host/com_values.h"
#include "host/checked_call.h"
#include "repository/job_repository.h"
#include "services/error_reporting.h"
#include "services/localization.h"
#include "services/string_table.h"

namespace {

HRESULT Flag(VARIANT_BOOL value, VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

// A file search, closed on every path.
class FileSearch {
public:
    FileSearch(std::u16string_view pattern, WIN32_FIND_DATAW& found) {
        // The view need not end in a null character, which the system call requires, hence the
        // copy.
        std::u16string text(pattern);
        handle_ = FindFirstFileW(KrySysText(text.c_str()), &found);
    }
    ~FileSearch() {
        // A search that found nothing has no handle to close.
        if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
    }
    // A copy would close the same handle a second time.
    FileSearch(const FileSearch&) = delete;
    FileSearch& operator=(const FileSearch&) = delete;

    bool Found() const { return handle_ != INVALID_HANDLE_VALUE; }
    // False for any failure of the call, not only when the matches run out.
    bool Next(WIN32_FIND_DATAW& found) { return FindNextFileW(handle_, &found) != FALSE; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Only files are datalogs: a folder, a pipe or a device named like one would fail
// the load, block it or never let it end. Told by the attributes, without opening.
bool IsFile(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// The captions are string ids, loaded when DefineColumns runs; the key and the description are
// fixed texts.
struct KeyField {
    const char16_t* key;
    StringId caption;
    const char16_t* description;
};
constexpr KeyField kKeyFields[] = {
    {u"Task", IDS_TASK_TYPE, u"Task name"},
    {u"SerialNumber", IDS_SERIAL_NUMBER, u"Machine serial number"},
    {u"Farm", IDS_FARM_NAME, u"Farm name"},
    {u"Field", IDS_FIELD_NAME, u"Field name"},
    {u"Commodity", IDS_COMMODITY_NAME, u"Commodity name"},
};

// A column of the task view. The keys must stay equal to the property names that
// CConsoleFile::Initialize adds, because those entries supply the column's values.
struct Column {
    const char16_t* key;
    StringId caption;
    LONG width;
    LONG flag;
};
constexpr Column kColumns[] = {
    {u"TaskName", IDS_TASK_NAME, 45, 1},    {u"FieldName", IDS_FIELD_NAME, 150, 0},
    {u"FarmName", IDS_FARM_NAME, 150, 0},   {u"TaskType", IDS_TASK_TYPE, 80, 0},
    {u"Status", IDS_STATUS, 80, 0},         {u"StartTime", IDS_START_TIME, 120, 0},
    {u"EndTime", IDS_END_TIME, 120, 0},
};

// The task file an enumerated value of the host's task list stands for.
CComRef<IqeFile> FileOf(const VARIANT& value) {
    CVariant object;
    // An object value is taken with its own type; anything else must convert to an object or the
    // call raises E_POINTER.
    if (value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) {
        object = CVariant::Copy(value);
    } else if (FAILED(VariantChangeType(object.Out(), &value, 0, VT_UNKNOWN))) {
        throw CHResultError(E_POINTER);
    }
    // The type tag decides which union member is valid: a copied value may still be VT_DISPATCH, a
    // converted one is VT_UNKNOWN.
    IUnknown* unknown = object.Get().vt == VT_DISPATCH ? object.Get().pdispVal : object.Get().punkVal;
    CComRef<IqeFile> file;
    // A null object, a refused interface and a success that delivered no pointer all end the same
    // way, so callers get a usable file or an exception.
    if (!unknown || FAILED(unknown->QueryInterface(KryIidOf<IqeFile>(), file.OutVoid())) || !file)
        throw CHResultError(E_POINTER);
    return file;
}

// The next value of the enumeration; false at its end.
bool NextValue(const CComRef<IEnumVARIANT>& values, CVariant& value) {
    ULONG fetched = 0;
    // At the end an enumerator answers S_FALSE with nothing fetched, which is a success code, so
    // both the result and the count are tested.
    HRESULT hr = Check(values, values->Next(1, value.Out(), &fetched));
    return hr == S_OK && fetched == 1;
}

bool IsSelected(const CComRef<IqeFile>& file) {
    VARIANT_BOOL selected = VARIANT_FALSE;
    Check(file, file->get_Selected(&selected));
    // Compared with VARIANT_FALSE rather than VARIANT_TRUE (-1), so a host that stores 1 also
    // counts as selected.
    return selected != VARIANT_FALSE;
}

}  // namespace

// ---- creation -------------------------------------------------------------------

HRESULT CreateKRYDriver(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // COM's aggregation rule: the outer object must ask for IUnknown, as only the inner one
    // controls the driver's real lifetime.
    if (outer && !(iid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    CKRYDriver* driver = nullptr;
    // No exception may leave a COM creation call; whatever the constructor raises becomes
    // E_OUTOFMEMORY.
    try {
        driver = new CKRYDriver(outer);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // The creator's reference, on the driver's own IUnknown.
    driver->inner_.AddRef();
    HRESULT hr = driver->FinalConstruct();
    if (FAILED(hr)) {
        driver->inner_.Release();
        return hr;
    }
    // Under aggregation the creator's reference is not released but passes to the outer object
    // along with the inner IUnknown.
    if (outer) {
        *out = static_cast<IUnknown*>(&driver->inner_);
        return S_OK;
    }
    // On success the request adds the caller's reference and the Release drops the creator's,
    // leaving one. On failure the same Release drops the last reference and deletes the driver, so
    // it must not be touched afterwards.
    hr = driver->inner_.QueryInterface(iid, out);
    driver->inner_.Release();
    return hr;
}

// Without an outer object the driver's own inner unknown is the controlling one, so the delegating
// methods need no special case.
CKRYDriver::CKRYDriver(IUnknown* outer) : inner_(*this), controlling_(outer ? outer : &inner_) {
    version_ = GetVersionText();
}

CKRYDriver::~CKRYDriver() = default;

HRESULT CKRYDriver::FinalConstruct() { return S_OK; }

// ---- IUnknown -------------------------------------------------------------------

HRESULT CKRYDriver::Inner::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    IUnknown* found = nullptr;
    // IUnknown is answered with this inner object itself; the other interfaces belong to the
    // driver and delegate their own IUnknown calls.
    if (iid == IID_IUnknown)
        found = this;
    else if (iid == KryIidOf<IqeQELD>())
        found = static_cast<IqeQELD*>(&driver_);
    else if (iid == IID_IDispatch)
        found = static_cast<IDispatch*>(&driver_);
    else if (iid == IID_ISupportErrorInfo)
        found = static_cast<ISupportErrorInfo*>(&driver_);
    else
        return E_NOINTERFACE;
    // Counted through the pointer being handed out: for IUnknown this raises the driver's own
    // count, for the other interfaces it goes to the controlling unknown, and so to the outer
    // object when aggregated.
    found->AddRef();
    *out = found;
    return S_OK;
}

ULONG CKRYDriver::Inner::AddRef() { return ++driver_.refs_; }

ULONG CKRYDriver::Inner::Release() {
    // The count is kept in a local because this object is part of the driver and is gone after the
    // delete.
    ULONG left = --driver_.refs_;
    if (left == 0) delete &driver_;
    return left;
}

// These three serve callers holding one of the driver's interfaces. They must go to controlling_
// and not to inner_, or an aggregated driver would show an identity and a count different from its
// outer object's.
HRESULT CKRYDriver::QueryInterface(REFIID iid, void** out) { return controlling_->QueryInterface(iid, out); }
ULONG CKRYDriver::AddRef() { return controlling_->AddRef(); }
ULONG CKRYDriver::Release() { return controlling_->Release(); }

// ---- IqeQELD: plain properties --------------------------------------------------

HRESULT CKRYDriver::get_Language(BSTR* tag) {
    if (!tag) return E_POINTER;
    *tag = nullptr;
    // Loading or copying the text may raise, which must not cross the COM boundary.
    try {
        return HandOutText(GetLanguage(), tag);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CKRYDriver::put_Language(BSTR tag) { return SetLanguage(tag); }

HRESULT CKRYDriver::get_Name(BSTR* name) {
    if (!name) return E_POINTER;
    *name = nullptr;
    try {
        return HandOutText(LoadResourceString(IDS_DRIVER_NAME), name);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CKRYDriver::get_Version(BSTR* version) { return HandOutText(version_, version); }
// The option answers are constants: OptionA is true, the others are false, and no state of the
// driver changes them.
HRESULT CKRYDriver::get_OptionA(VARIANT_BOOL* value) { return Flag(VARIANT_TRUE, value); }
HRESULT CKRYDriver::get_OptionB(VARIANT_BOOL* value) { return Flag(VARIANT_FALSE, value); }
HRESULT CKRYDriver::get_OptionC(VARIANT_BOOL* value) { return Flag(VARIANT_FALSE, value); }
HRESULT CKRYDriver::get_OptionD(VARIANT_BOOL* value) { return Flag(VARIANT_FALSE, value); }
HRESULT CKRYDriver::IsOptionD(VARIANT_BOOL* value) { return Flag(VARIANT_FALSE, value); }
HRESULT CKRYDriver::get_OptionE(VARIANT_BOOL* value) { return Flag(VARIANT_FALSE, value); }
HRESULT CKRYDriver::IsOptionE(VARIANT_BOOL* value) { return Flag(VARIANT_FALSE, value); }
HRESULT CKRYDriver::get_Note(BSTR* note) { return HandOutText(note_, note); }

HRESULT CKRYDriver::put_Note(BSTR note) {
    try {
        // Copies the characters, so the caller keeps its own text; if the copy raises, the earlier
        // note remains.
        note_.assign(KryBstrView(note));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CKRYDriver::get_ReservedValue(LONG* value) {
    if (!value) return E_POINTER;
    *value = 0;
    return S_OK;
}

// ---- IqeQELD: the task view -----------------------------------------------------

HRESULT CKRYDriver::DefineColumns(IqeTaskView* view, VARIANT_BOOL* ok) {
    // The flag is cleared before anything can fail and set only after the last column is added, so
    // a partly defined view reports false.
    if (!ok) return E_POINTER;
    *ok = VARIANT_FALSE;
    if (!view) return E_INVALIDARG;
    return RunGuarded(CLSID_KRYDriver, [&]() -> HRESULT {
        Check(view, view->Prepare(0));
        for (const KeyField& field : kKeyFields) {
            // Receives the entry the view made; it is not needed here and is released at the end
            // of each pass.
            CComRef<IUnknown> made;
            Check(view, view->AddKeyField(CBstr(field.key).Get(), CBstr(LoadResourceString(field.caption)).Get(),
                                          CBstr(field.description).Get(), made.Out()));
        }
        for (const Column& column : kColumns) {
            CComRef<IUnknown> made;
            Check(view, view->AddColumn(CBstr(column.key).Get(), CBstr(LoadResourceString(column.caption)).Get(),
                                        column.width, column.flag, -1, made.Out()));
        }
        *ok = VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT CKRYDriver::ReadMedium(IqeTaskView* view, BSTR path, IUnknown* reserved, VARIANT_BOOL* ok) {
    if (!ok) return E_POINTER;
    *ok = VARIANT_FALSE;
    if (!view) return E_INVALIDARG;
    // Holds the argument for the length of the call; nothing else here uses it.
    CComRef<IUnknown> heldReserved(reserved);
    HRESULT hr = RunGuarded(CLSID_KRYDriver, [&]() -> HRESULT {
        CComRef<IqeTaskDocument> document;
        Check(view, view->get_Document(document.Out()));
        Required(document);
        CComRef<IqeTaskList> tasks;
        Check(document, document->get_Tasks(tasks.Out()));
        Required(tasks);
        Check(view, view->Prepare(0));
        std::u16string_view medium = KryBstrView(path);
        // The inner guard runs the scan alone in Scan mode; getting the document and the task list
        // stays under the outer guard's default mode.
        return RunGuarded(CLSID_KRYDriver, [&] { return Scan(tasks.Get(), medium); }, GuardMode::Scan);
    });
    // Other success codes count too, so an S_FALSE result also sets the flag.
    if (SUCCEEDED(hr)) *ok = VARIANT_TRUE;
    return hr;
}

HRESULT CKRYDriver::Scan(IqeTaskList* tasks, std::u16string_view path) {
    // Task files of the earlier scan keep their own repositories alive.
    repositories_.clear();

    std::u16string medium(path);
    const DWORD attributes = GetFileAttributesW(KrySysText(medium.c_str()));
    // A path that cannot be queried is no error: the scan succeeds and adds no tasks, but the
    // repositories of the earlier scan are already dropped.
    if (attributes == INVALID_FILE_ATTRIBUTES) return S_OK;

    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        const std::u16string folder = WithTrailingSeparator(medium);
        WIN32_FIND_DATAW found{};
        std::vector<MediumEntry> entries;
        // Counts only the entries that will be read, so skipped ones do not raise the thread
        // count: three matches of which one is a folder give three entries but two datalogs.
        std::size_t datalogs = 0;
        {
            // The inner block closes the search before the reading starts.
            FileSearch search(folder + u"*.acf", found);
            if (!search.Found()) return S_FALSE;
            // Opening the search has already delivered the first match, so it is handled before
            // Next is called.
            do {
                MediumEntry entry;
                entry.path = folder + std::u16string(KryText(found.cFileName));
                if (IsFile(found.dwFileAttributes)) {
                    ++datalogs;
                } else {
                    // A skipped match keeps its place among the entries, with a note and an empty
                    // path instead of a path to read.
                    entry.note = "Skipping " + KryUtf8FromUtf16(entry.path) + ": not a regular file\n";
                    entry.path.clear();
                }
                entries.push_back(std::move(entry));
            } while (search.Next(found));
        }
        // The datalogs are read in the order the search gives them, each into its own
        // repository, on as many threads as there are processors for them.
        ReadDatalogs(entries, ReadThreadCount(datalogs), repositories_);
    } else {
        if (!IsFile(attributes)) return ReportError(u"Not a regular file: " + medium, CLSID_KRYDriver, E_FAIL);
        auto repository = std::make_shared<clsJobRepository>();
        repositories_.push_back(repository);
        repository->Load(medium);
    }

    for (const std::shared_ptr<clsJobRepository>& repository : repositories_) {
        // One task file per job: a repository with three jobs gives indices 0, 1 and 2, and one
        // without jobs adds nothing.
        for (std::int32_t j = 0; j < repository->GetJobCount(); ++j) {
            CComRef<CConsoleFile> file = CConsoleFile::Create();
            // Must come before Add, since it reads the job's texts and fills the properties the
            // list shows. If it raises, the task files added so far stay in the host's list.
            file->Initialize(repository, j);
            // New tasks start selected, so ImportTasks takes them all unless the host deselects
            // some.
            file->put_Selected(VARIANT_TRUE);
            VARIANT_BOOL added = VARIANT_FALSE;
            Check(tasks, tasks->Add(file->AsFile(), &added));
        }
    }
    return S_OK;
}

// ---- IqeQELD: the import --------------------------------------------------------

HRESULT CKRYDriver::ImportTasks(IUnknown* target, IqeTaskList* tasks, IqeProgress* progress, VARIANT_BOOL* ok) {
    if (!ok) return E_POINTER;
    *ok = VARIANT_FALSE;
    if (!target || !tasks) return E_INVALIDARG;
    return RunGuarded(CLSID_KRYDriver, [&]() -> HRESULT {
        CComRef<IUnknown> enumerator;
        Check(tasks, tasks->get__NewEnum(enumerator.Out()));
        Required(enumerator);
        CComRef<IEnumVARIANT> values;
        // A refused interface is turned into an empty holder, so Required handles it just like a
        // missing enumerator.
        if (FAILED(enumerator->QueryInterface(IID_IEnumVARIANT, values.OutVoid()))) values.Reset();
        Required(values);

        CVariant value;
        // The extra counting pass serves only the progress range, so it is skipped when there is
        // no progress object.
        if (progress) {
            LONG selected = 0;
            while (NextValue(values, value)) {
                if (IsSelected(FileOf(value.Get()))) ++selected;
            }
            // The counting pass used up the enumeration; without the reset the import loop would
            // find no tasks.
            Check(values, values->Reset());
            // Each selected task is worth 100 units, so three selected tasks give a range of 0 to
            // 300.
            Check(progress, progress->Begin(2, 0.0, static_cast<double>(selected) * 100.0));
        }

        // Counts finished imports and doubles as the batch index, so deselected tasks leave no
        // gap: with the first and third of three selected, they get 0 and 1.
        LONG n = 0;
        while (NextValue(values, value)) {
            CComRef<IqeFile> file = FileOf(value.Get());
            if (!IsSelected(file)) continue;
            CComRef<IKRYFile> task;
            HRESULT hr = file->QueryInterface(KryIidOf<IKRYFile>(), task.OutVoid());
            if (FAILED(hr)) throw CHResultError(hr, KryIidOf<IqeFile>());
            Required(task);
            // Target and progress must be set before Import, which needs a target. The progress
            // object is handed over for every task because CConsoleFile::Import lets go of it when
            // it finishes.
            Check(task, task->putref_Target(target));
            Check(task, task->putref_Progress(progress));
            // The import reports its own failure; it is handed on as it stands.
            hr = task->Import(n);
            // S_FALSE stops the run just as a failure does: the remaining tasks are not imported
            // and *ok stays false.
            if (FAILED(hr) || hr == S_FALSE) return hr;
            ++n;
            if (progress) {
                VARIANT_BOOL proceed = VARIANT_TRUE;
                // Reported after the import, so n already includes this task: the second one
                // finished moves the position to 200.
                Check(progress, progress->Step(static_cast<double>(n) * 100.0, &proceed));
                // A stop asked for by the progress object takes effect between tasks and still
                // counts as success: End is called and *ok becomes true.
                if (proceed == VARIANT_FALSE) break;
            }
        }
        if (progress) Check(progress, progress->End());
        *ok = VARIANT_TRUE;
        return S_OK;
    });
}

// ---- IDispatch ------------------------------------------------------------------

HRESULT CKRYDriver::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
// IDispatch is handed out by QueryInterface, but calls by name or by member id are not supported;
// clients have to use IqeQELD directly.
HRESULT CKRYDriver::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT CKRYDriver::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT CKRYDriver::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_NOTIMPL; }

// ---- ISupportErrorInfo ----------------------------------------------------------

HRESULT CKRYDriver::InterfaceSupportsErrorInfo(REFIID iid) { return iid == KryIidOf<IqeQELD>() ? S_OK : S_FALSE; }
