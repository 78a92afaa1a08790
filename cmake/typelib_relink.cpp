// Build step of the Windows build: rewrites the module's type library so that its
// classes refer to the interfaces of the libraries it imports.
//
//   typelib_relink <widl output .tlb> <result .tlb> <imported library>...
//
// widl writes a full copy of every interface a coclass names into the library it
// builds, also when that interface comes from a library named by importlib (MIDL
// refers to the imported library instead). The module's library defines no interface
// of its own: every interface its classes implement is the host's (QELMLib.tlb) or
// stdole2's (IDispatch). This program builds the library anew with the same
// attributes and classes, each implemented interface found in the imported libraries
// (by its IID, or by its name where widl's copy lacks the IID) and referred to there;
// the copies are left out. An interface
// that no imported library holds, or any other kind of type, is an error: the
// module's library has nothing else.
//
// Each imported library is opened as named: a path, or a bare name such as
// stdole2.tlb, which the system finds in its own folder. Exit code 0 on success,
// 1 with a message on standard error otherwise.

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Releases a COM pointer at the end of its scope.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    operator T*() const { return p; }
};

struct Failure {
    std::wstring what;
    HRESULT hr;
};

void Check(HRESULT hr, const std::wstring& what) {
    if (FAILED(hr)) throw Failure{what, hr};
}

std::wstring GuidText(const GUID& guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring Name(ITypeInfo* info) {
    BSTR name = nullptr;
    if (FAILED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)) || !name) return L"?";
    std::wstring result(name, SysStringLen(name));
    SysFreeString(name);
    return result;
}

// The attributes of a type, copied out so that nothing needs releasing.
TYPEATTR Attributes(ITypeInfo* info) {
    TYPEATTR* attr = nullptr;
    Check(info->GetTypeAttr(&attr), L"GetTypeAttr of " + Name(info));
    TYPEATTR copy = *attr;
    info->ReleaseTypeAttr(attr);
    return copy;
}

class Relinker {
public:
    Relinker(const wchar_t* source, const wchar_t* result, std::vector<const wchar_t*> imports) {
        Check(LoadTypeLibEx(source, REGKIND_NONE, &source_), std::wstring(L"loading ") + source);
        for (const wchar_t* path : imports) {
            ITypeLib* library = nullptr;
            Check(LoadTypeLibEx(path, REGKIND_NONE, &library), std::wstring(L"loading ") + path);
            imports_.push_back(library);
        }
        TLIBATTR* attr = nullptr;
        Check(source_->GetLibAttr(&attr), L"GetLibAttr");
        libAttr_ = *attr;
        source_->ReleaseTLibAttr(attr);
        Check(CreateTypeLib2(libAttr_.syskind, result, &target_), std::wstring(L"creating ") + result);
    }

    ~Relinker() {
        for (ITypeLib* library : imports_) library->Release();
    }

    void Run() {
        CopyLibrary();
        UINT count = source_->GetTypeInfoCount();
        for (UINT i = 0; i < count; ++i) {
            Ref<ITypeInfo> info;
            Check(source_->GetTypeInfo(i, &info), L"GetTypeInfo");
            TYPEATTR attr = Attributes(info);
            switch (attr.typekind) {
                case TKIND_COCLASS:
                    CopyClass(info, attr);
                    break;
                case TKIND_INTERFACE:
                case TKIND_DISPATCH: {
                    // A copy of an imported interface; it is referred to from the classes.
                    Ref<ITypeInfo> imported;
                    if (!FindImported(info, &imported)) {
                        throw Failure{L"interface " + Name(info) + L" " + GuidText(attr.guid) +
                                          L" is in none of the imported libraries",
                                      TYPE_E_ELEMENTNOTFOUND};
                    }
                    break;
                }
                default:
                    throw Failure{L"type " + Name(info) + L" is neither a class nor an imported interface",
                                  TYPE_E_UNSUPFORMAT};
            }
        }
        Check(target_->SaveAllChanges(), L"SaveAllChanges");
    }

private:
    void CopyLibrary() {
        BSTR name = nullptr, doc = nullptr, helpFile = nullptr;
        DWORD helpContext = 0;
        Check(source_->GetDocumentation(-1, &name, &doc, &helpContext, &helpFile), L"library documentation");
        Check(target_->SetGuid(libAttr_.guid), L"SetGuid");
        Check(target_->SetLcid(libAttr_.lcid), L"SetLcid");
        Check(target_->SetVersion(libAttr_.wMajorVerNum, libAttr_.wMinorVerNum), L"SetVersion");
        Check(target_->SetLibFlags(libAttr_.wLibFlags), L"SetLibFlags");
        if (name) Check(target_->SetName(name), L"SetName");
        if (doc) Check(target_->SetDocString(doc), L"SetDocString");
        if (helpFile) Check(target_->SetHelpFileName(helpFile), L"SetHelpFileName");
        if (helpContext) Check(target_->SetHelpContext(helpContext), L"SetHelpContext");
        SysFreeString(name);
        SysFreeString(doc);
        SysFreeString(helpFile);
    }

    void CopyClass(ITypeInfo* info, const TYPEATTR& attr) {
        BSTR name = nullptr, doc = nullptr;
        DWORD helpContext = 0;
        Check(info->GetDocumentation(MEMBERID_NIL, &name, &doc, &helpContext, nullptr), L"class documentation");
        std::wstring className = name ? std::wstring(name, SysStringLen(name)) : L"?";
        Ref<ICreateTypeInfo> created;
        HRESULT hr = target_->CreateTypeInfo(name, TKIND_COCLASS, &created);
        SysFreeString(name);
        if (SUCCEEDED(hr) && doc) hr = created->SetDocString(doc);
        SysFreeString(doc);
        Check(hr, L"creating class " + className);
        Check(created->SetGuid(attr.guid), L"SetGuid of " + className);
        Check(created->SetTypeFlags(attr.wTypeFlags), L"SetTypeFlags of " + className);
        Check(created->SetVersion(attr.wMajorVerNum, attr.wMinorVerNum), L"SetVersion of " + className);
        if (helpContext) Check(created->SetHelpContext(helpContext), L"SetHelpContext of " + className);
        for (UINT i = 0; i < attr.cImplTypes; ++i) {
            HREFTYPE sourceRef = 0;
            Ref<ITypeInfo> implemented;
            Check(info->GetRefTypeOfImplType(i, &sourceRef), L"GetRefTypeOfImplType of " + className);
            Check(info->GetRefTypeInfo(sourceRef, &implemented), L"GetRefTypeInfo of " + className);
            TYPEATTR implAttr = Attributes(implemented);
            Ref<ITypeInfo> imported;
            if (!FindImported(implemented, &imported)) {
                throw Failure{className + L" implements " + Name(implemented) + L" " + GuidText(implAttr.guid) +
                                  L", which is in none of the imported libraries",
                              TYPE_E_ELEMENTNOTFOUND};
            }
            HREFTYPE targetRef = 0;
            INT flags = 0;
            Check(created->AddRefTypeInfo(imported, &targetRef), L"AddRefTypeInfo for " + className);
            Check(created->AddImplType(i, targetRef), L"AddImplType for " + className);
            Check(info->GetImplTypeFlags(i, &flags), L"GetImplTypeFlags of " + className);
            Check(created->SetImplTypeFlags(i, flags), L"SetImplTypeFlags for " + className);
        }
        Check(created->LayOut(), L"LayOut of " + className);
    }

    // The imported interface that a copy in widl's output stands for: by the copy's
    // IID, or by its name when widl left the IID out (it does so for the copy of an
    // interface that the library also refers to in the imported library, as the
    // host's IqeQELD and IqePublisher are through the collection's methods).
    bool FindImported(ITypeInfo* copy, ITypeInfo** found) {
        TYPEATTR attr = Attributes(copy);
        for (ITypeLib* library : imports_) {
            if (!IsEqualGUID(attr.guid, GUID_NULL)) {
                if (SUCCEEDED(library->GetTypeInfoOfGuid(attr.guid, found))) return true;
                continue;
            }
            std::wstring name = Name(copy);
            UINT count = library->GetTypeInfoCount();
            for (UINT i = 0; i < count; ++i) {
                TYPEKIND kind;
                BSTR candidate = nullptr;
                if (FAILED(library->GetTypeInfoType(i, &kind)) || (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH))
                    continue;
                if (FAILED(library->GetDocumentation(i, &candidate, nullptr, nullptr, nullptr))) continue;
                bool same = candidate && name == std::wstring(candidate, SysStringLen(candidate));
                SysFreeString(candidate);
                if (same) return SUCCEEDED(library->GetTypeInfo(i, found));
            }
        }
        return false;
    }

    Ref<ITypeLib> source_;
    Ref<ICreateTypeLib2> target_;
    std::vector<ITypeLib*> imports_;
    TLIBATTR libAttr_{};
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fwprintf(stderr, L"usage: typelib_relink <widl output .tlb> <result .tlb> <imported library>...\n");
        return 2;
    }
    if (FAILED(CoInitialize(nullptr))) return 1;
    int status = 0;
    try {
        Relinker relinker(argv[1], argv[2], std::vector<const wchar_t*>(argv + 3, argv + argc));
        relinker.Run();
    } catch (const Failure& failure) {
        std::fwprintf(stderr, L"typelib_relink: %ls (0x%08lX)\n", failure.what.c_str(),
                      static_cast<unsigned long>(failure.hr));
        DeleteFileW(argv[2]);
        status = 1;
    }
    CoUninitialize();
    return status;
}
