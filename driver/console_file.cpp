#include "driver/console_file.h"

#include <new>

#include "driver/driver_ids.h"
#include "driver/job_text.h"
#include "driver/path_parts.h"
#include "driver/task_import.h"
#include "services/type_info_lookup.h"
#include "host/checked_call.h"
#include "host/com_values.h"
#include "repository/job_repository.h"
#include "services/error_reporting.h"

namespace {

// A copy of a text for an out parameter; an empty text is handed out as a null text.
// A text field handed out: a copy once it was set (also when it is empty), a null
// text while it was never set.
HRESULT CopyOut(const std::u16string& text, bool set, BSTR* out) {
    return set ? HandOutText(text, out, false) : HandOutText({}, out);
}

// A job's time text ("actual_data/start_time") as a DATE: the text is read as a
// 32-bit signed number by the variant conversion.
DATE TimeOf(const clsJob& job, std::u16string_view path) {
    CVariant text = CVariant::Text(JobText(job, path));
    CVariant number;
    ThrowIfFailed(VariantChangeTypeEx(number.Out(), &text.Get(), LOCALE_USER_DEFAULT, 0, VT_I4));
    return ToDate(number.Get().lVal);
}

// A DATE as the variant conversion writes it (the time left out at midnight).
std::u16string DateText(DATE date) {
    CVariant value;
    VARIANT* slot = value.Out();
    slot->vt = VT_DATE;
    slot->date = date;
    CVariant text;
    ThrowIfFailed(VariantChangeTypeEx(text.Out(), &value.Get(), LOCALE_USER_DEFAULT, 0, VT_BSTR));
    return std::u16string(KryBstrView(text.Get().bstrVal));
}

void AddProperty(const CComRef<IqeProperties>& properties, std::u16string_view name, std::u16string_view value) {
    CComRef<IUnknown> entry;
    Check(properties, properties->Add(CBstr(name).Get(), CBstr(u"").Get(), CBstr(value).Get(), entry.Out()));
}

// The request for an interface that putref_Target and putref_Progress make: a null
// argument or one without the interface leaves the holder empty; any other failure
// of the request is the result.
template <class I>
HRESULT TakeInterface(IUnknown* object, CComRef<I>& holder) {
    holder.Reset();
    if (!object) return S_OK;
    HRESULT hr = object->QueryInterface(KryIidOf<I>(), holder.OutVoid());
    if (FAILED(hr)) {
        holder.Reset();
        return hr == E_NOINTERFACE ? S_OK : hr;
    }
    return S_OK;
}

}  // namespace

DATE ToDate(std::int32_t seconds) {
    const ULONGLONG ticks = static_cast<ULONGLONG>(static_cast<std::int64_t>(seconds) + 11644473600LL) * 10000000ULL;
    FILETIME fileTime{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME calendar{};
    DATE date = 0;
    if (!FileTimeToSystemTime(&fileTime, &calendar) || !SystemTimeToVariantTime(&calendar, &date))
        throw CHResultError(E_INVALIDARG);
    return date;
}

CComRef<CConsoleFile> CConsoleFile::Create() { return CComRef<CConsoleFile>(new CConsoleFile()); }

CConsoleFile::CConsoleFile() = default;
CConsoleFile::~CConsoleFile() = default;

void CConsoleFile::Initialize(std::shared_ptr<clsJobRepository> repository, std::int32_t jobIndex) {
    repository_ = std::move(repository);
    jobIndex_ = jobIndex;
    properties_ = CreateByProgId<IqeProperties>(kPropertiesProgId);

    const clsJob* job = repository_ ? repository_->GetJob(jobIndex) : nullptr;
    if (!job) throw CHResultError(E_INVALIDARG);

    TaskFacts facts;
    facts.path = job->sourcePath;
    PathParts parts = SplitPath(facts.path);
    facts.folder = parts.drive + parts.folder;
    facts.fileName = parts.name;
    facts.extension = parts.extension.empty() ? std::u16string() : parts.extension.substr(1);

    facts.taskName = JobText(*job, u"name", u"<NoName>");
    facts.id = JobText(*job, u"terminal_id") + u"_" + facts.fileName + u"_" + facts.taskName;

    facts.taskType = JobText(*job, u"job_type");
    facts.fieldName = JobText(*job, u"ownership/farm_field/name");
    facts.farmName = JobText(*job, u"ownership/farm/name");
    if (!facts.fieldName.empty()) {
        facts.fieldKey = JobText(*job, u"ownership/farm_field/auto_id");
        if (facts.fieldKey.empty()) facts.fieldKey = facts.fieldName;
    }
    if (!facts.farmName.empty()) {
        facts.farmKey = JobText(*job, u"ownership/farm/auto_id");
        if (facts.farmKey.empty()) facts.farmKey = facts.farmName;
    }
    facts.startTime = TimeOf(*job, u"actual_data/start_time");
    facts.endTime = TimeOf(*job, u"actual_data/end_time");
    facts_ = std::move(facts);
    factsSet_ = true;

    Required(properties_);
    AddProperty(properties_, u"TaskName", facts_.taskName);
    AddProperty(properties_, u"FieldName", facts_.fieldName);
    AddProperty(properties_, u"FarmName", facts_.farmName);
    AddProperty(properties_, u"TaskType", facts_.taskType);
    AddProperty(properties_, u"Status", JobText(*job, u"job_status"));
    AddProperty(properties_, u"StartTime", DateText(facts_.startTime));
    AddProperty(properties_, u"EndTime", DateText(facts_.endTime));
}

// ---- IUnknown -------------------------------------------------------------------

HRESULT CConsoleFile::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == KryIidOf<IqeFile>())
        *out = static_cast<IqeFile*>(this);
    else if (iid == IID_IDispatch)
        *out = static_cast<IDispatch*>(static_cast<IKRYFile*>(this));
    else if (iid == KryIidOf<IKRYFile>())
        *out = static_cast<IKRYFile*>(this);
    else if (iid == IID_ISupportErrorInfo)
        *out = static_cast<ISupportErrorInfo*>(this);
    else
        return E_NOINTERFACE;
    ++refs_;
    return S_OK;
}

ULONG CConsoleFile::AddRef() { return ++refs_; }

ULONG CConsoleFile::Release() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

// ---- IqeFile --------------------------------------------------------------------

HRESULT CConsoleFile::get_ID(BSTR* id) { return CopyOut(facts_.id, factsSet_, id); }
HRESULT CConsoleFile::get_Path(BSTR* path) { return CopyOut(facts_.path, factsSet_, path); }
HRESULT CConsoleFile::get_Folder(BSTR* folder) { return CopyOut(facts_.folder, factsSet_, folder); }
HRESULT CConsoleFile::get_FileName(BSTR* fileName) { return CopyOut(facts_.fileName, factsSet_, fileName); }
HRESULT CConsoleFile::get_Extension(BSTR* extension) { return CopyOut(facts_.extension, factsSet_, extension); }

HRESULT CConsoleFile::get_OptionA(VARIANT_BOOL* value) {
    if (!value) return E_POINTER;
    *value = optionA_;
    return S_OK;
}

HRESULT CConsoleFile::get_ReservedText(BSTR* text) {
    if (!text) return E_POINTER;
    *text = nullptr;
    return S_OK;
}

HRESULT CConsoleFile::get_Properties(IqeProperties** properties) {
    if (!properties) return E_POINTER;
    *properties = nullptr;
    if (!properties_) return E_POINTER;
    if (FAILED(properties_->QueryInterface(KryIidOf<IqeProperties>(), reinterpret_cast<void**>(properties))))
        *properties = nullptr;
    return S_OK;
}

HRESULT CConsoleFile::get_Selected(VARIANT_BOOL* selected) {
    if (!selected) return E_POINTER;
    *selected = selected_;
    return S_OK;
}

HRESULT CConsoleFile::put_Selected(VARIANT_BOOL selected) {
    selected_ = selected;
    return S_OK;
}

HRESULT CConsoleFile::get_Tag(VARIANT* tag) {
    if (!tag) return E_POINTER;
    VariantInit(tag);
    return VariantCopy(tag, &tag_.Get());
}

HRESULT CConsoleFile::put_Tag(VARIANT tag) {
    CVariant copy;
    HRESULT hr = VariantCopy(copy.Out(), &tag);
    if (FAILED(hr)) return hr;
    tag_ = std::move(copy);
    return S_OK;
}

// ---- IDispatch ------------------------------------------------------------------

HRESULT CConsoleFile::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CConsoleFile::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** typeInfo) {
    if (!typeInfo) return E_POINTER;
    *typeInfo = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return LookUpModuleTypeInfo(KryIidOf<IKRYFile>(), lcid, typeInfo);
}

HRESULT CConsoleFile::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
    // The answer is the type-information lookup's first; the IID_NULL rule of
    // dispatch calls applies once there is type information to dispatch with.
    CComRef<ITypeInfo> info;
    HRESULT hr = LookUpModuleTypeInfo(KryIidOf<IKRYFile>(), lcid, info.Out());
    if (FAILED(hr)) return hr;
    if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return info->GetIDsOfNames(names, count, ids);
}

HRESULT CConsoleFile::Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
    // The answer is the type-information lookup's first; the IID_NULL rule of
    // dispatch calls applies once there is type information to dispatch with.
    CComRef<ITypeInfo> info;
    HRESULT hr = LookUpModuleTypeInfo(KryIidOf<IKRYFile>(), lcid, info.Out());
    if (FAILED(hr)) return hr;
    if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return info->Invoke(static_cast<IKRYFile*>(this), member, flags, params, result, exception, argumentError);
}

// ---- IKRYFile -------------------------------------------------------------------

HRESULT CConsoleFile::Import(LONG batchIndex) {
    return RunGuarded(CLSID_KRYDriver, [&]() -> HRESULT {
        // A task file is only ever made bound; one that is not has nothing to import.
        if (!repository_ || !repository_->GetJob(jobIndex_))
            return ReportError(u"The task has no data to import.", CLSID_KRYDriver, E_UNEXPECTED);
        Required(target_);
        // The import keeps its own references: the host may reset the target or the
        // progress object from inside a call the import makes.
        CComRef<IqeImportTarget> target = target_;
        CComRef<IqeProgress> progress = progress_;
        std::shared_ptr<clsJobRepository> repository = repository_;
        HRESULT hr = ImportTask(*repository, jobIndex_, facts_, target.Get(), progress.Get(), uomFactory_, batchIndex);
        progress_.Reset();
        return hr;
    });
}

HRESULT CConsoleFile::putref_Target(IUnknown* target) { return TakeInterface(target, target_); }

HRESULT CConsoleFile::putref_Progress(IUnknown* progress) { return TakeInterface(progress, progress_); }

// ---- ISupportErrorInfo ----------------------------------------------------------

HRESULT CConsoleFile::InterfaceSupportsErrorInfo(REFIID iid) {
    return iid == KryIidOf<IqeFile>() || iid == KryIidOf<IKRYFile>() ? S_OK : S_FALSE;
}
