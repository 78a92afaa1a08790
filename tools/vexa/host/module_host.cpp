// How vexa reaches the module.
#include "tools/vexa/host/module_host.h"

#include <cstdio>
#include <optional>

#include "host/com_values.h"
#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/host/com_base.h"
#include "tools/vexa/host/task_view.h"
#include "tools/vexa/host/uom.h"

namespace vexa {

namespace {

// Connects the program to the module through registry entries and COM activation. ReadText and
// WriteText carry the registry traffic, and the registration report, the configuration folder and
// the ProgIDs of vexa's own two classes all rest on them. A ModuleHost reads the driver's ProgID,
// sets up those two classes, then creates the descriptions object and keeps it, since the driver,
// the publisher, the language and the version are all asked of it. Registration is a separate
// path: it loads a module file and calls one of its entry points. Errors that stop the work go
// through Fail, worded from error information where there is some.
constexpr CLSID kPropertiesClsid = KryGuid("3e8a5f20-7b41-4c96-a2d8-5f0c1e9b7a63");
constexpr CLSID kUomFactoryClsid = KryGuid("b7c4d2e9-1a58-4f3b-9e06-6d2a8c4f1b95");
constexpr char16_t kDriverKey[] = u"Software\\QELM\\Drivers\\KRYQEL1";
constexpr char16_t kConfigKey[] = u"Software\\KRY\\QELD";

// What a system error code means, in words (the number only with --verbose).
std::string SystemErrorText(LSTATUS status) {
    std::string text;
#ifdef _WIN32
    wchar_t* message = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&message), 0,
                                   nullptr);
    // The system allocates this buffer and returns its length in characters, so the view is
    // bounded by n and the buffer must go back through LocalFree.
    if (n > 0 && message) text = Utf8(std::u16string_view(KryText(message), n));
    if (message) LocalFree(message);
    // System messages usually end in a full stop and a line break. They are cut because this text
    // is put into a longer sentence: "Access is denied.\r\n" becomes "Access is denied", ready for
    // " (error 5)" to follow.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
#endif
    // Off Windows the text is still empty here, so these words are the only source; on Windows
    // they serve only when the system has no message for the code.
    if (text.empty()) {
        switch (status) {
        case ERROR_ACCESS_DENIED: text = "access denied"; break;
        case ERROR_FILE_NOT_FOUND: text = "not found"; break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: text = "not enough memory"; break;
        default: text = "the registry gave no reason"; break;
        }
    }
    if (Verbose()) text.append(" (error ").append(std::to_string(status)).append(")");
    return text;
}

[[noreturn]] void RegistryFail(LSTATUS status, const std::string& what) {
    // The registry layer's own account of the failure wins; the bare status code is put into words
    // only when there is none.
    std::string why = KryRegistryLastError();
    if (why.empty()) why = SystemErrorText(status);
    Fail(KryRegistryPath() + ": " + what + ": " + why);
}

// A text value; nullopt when the key or value is missing.
std::optional<std::u16string> ReadText(HKEY root, const std::u16string& path, const char16_t* name) {
    HKEY key = nullptr;
    LSTATUS s = RegOpenKeyExW(root, KrySysText(path.c_str()), 0, KEY_READ, &key);
    // A store that cannot be read must not pass for a missing key, or ReadRegistration would
    // report the module as unregistered. Every other failure to open the key gives nullopt.
    if (s == ERROR_BADDB) RegistryFail(s, "cannot read the registry store");
    if (s != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, size = 0;
    // Without a data buffer this call only reports the value's type and its size in bytes. A null
    // name reads the key's default value.
    s = RegQueryValueExW(key, KrySysText(name), nullptr, &type, nullptr, &size);
    std::optional<std::u16string> text;
    // Values of any other type count as missing. Text of type REG_EXPAND_SZ is returned as stored,
    // with its variables not expanded.
    if (s == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // Sizes are in bytes and each UTF-16 unit takes two. "abc" stored with its terminator
        // reports size 8, so the buffer gets 5 units and offers 10 bytes; the second query sets
        // bytes to 8, the buffer shrinks to 4 units, and dropping the trailing null leaves 3.
        std::u16string buffer(size / 2 + 1, u'\0');
        DWORD bytes = static_cast<DWORD>(buffer.size() * 2);
        if (RegQueryValueExW(key, KrySysText(name), nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &bytes) ==
            ERROR_SUCCESS) {
            buffer.resize(bytes / 2);
            while (!buffer.empty() && buffer.back() == 0) buffer.pop_back();
            // Set only after the second query succeeds, so a value that could not be read stays
            // nullopt, while one that is present but empty gives an empty string.
            text = buffer;
        }
    }
    RegCloseKey(key);
    return text;
}

void WriteText(HKEY root, const std::u16string& path, const char16_t* name, std::u16string_view value) {
    HKEY key = nullptr;
    // Opens the key if it exists and otherwise creates it along with the missing keys on its path,
    // so callers need not prepare the parents.
    LSTATUS s = RegCreateKeyExW(root, KrySysText(path.c_str()), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (s != ERROR_SUCCESS) RegistryFail(s, "cannot write the registry store");
    // The view need not end in a null, but a REG_SZ value is stored with one; the copy supplies
    // it, and the size below counts it: "abc" is written as 8 bytes.
    std::u16string data(value);
    s = RegSetValueExW(key, KrySysText(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * 2));
    // Closed before the status is checked, because RegistryFail does not return.
    RegCloseKey(key);
    if (s != ERROR_SUCCESS) RegistryFail(s, "cannot write the registry store");
}

void EnsureProgId(const char16_t* progId, const CLSID& clsid, const char16_t* friendly) {
    std::u16string guid = KryGuidToString(clsid);
    // When the ProgID already leads to this class nothing is written, so repeated runs leave the
    // registry alone and need no right to write to it. This one value decides for all four entries
    // below.
    if (ReadText(HKEY_CLASSES_ROOT, std::u16string(progId) + u"\\CLSID", nullptr) == guid) return;
    WriteText(HKEY_CLASSES_ROOT, progId, nullptr, friendly);
    WriteText(HKEY_CLASSES_ROOT, std::u16string(progId) + u"\\CLSID", nullptr, guid);
    WriteText(HKEY_CLASSES_ROOT, u"CLSID\\" + guid, nullptr, friendly);
    WriteText(HKEY_CLASSES_ROOT, u"CLSID\\" + guid + u"\\ProgID", nullptr, progId);
}

}  // namespace

std::string HexResult(HRESULT hr) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
    return buffer;
}

// GetErrorInfo hands over the thread's error object and clears it, so the text can be fetched once
// per failure: a second call returns an empty string. It must be read before another COM call
// replaces it.
std::string ErrorInfoText() {
    IErrorInfo* info = nullptr;
    std::string text;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        BSTR description = nullptr;
        if (SUCCEEDED(info->GetDescription(&description))) text = Utf8(KryBstrView(description));
        SysFreeString(description);
        info->Release();
    }
    return text;
}

std::string ResultNumber(HRESULT hr) {
    if (!Verbose()) return {};
    std::string text = " (error ";
    text.append(HexResult(hr)).append(")");
    return text;
}

namespace {
// What a result code without error information means.
std::string ResultWords(HRESULT hr) {
    switch (hr) {
    case E_OUTOFMEMORY: return "not enough memory";
    case E_POINTER: return "an object it needs is missing";
    case E_INVALIDARG: return "an argument it was given is invalid";
    case E_NOTIMPL:
    case E_NOINTERFACE: return "it does not offer what was asked";
    case E_ACCESSDENIED: return "access denied";
    case E_UNEXPECTED: return "an unexpected error";
    case REGDB_E_CLASSNOTREG: return "a class it needs is not registered";
    case DISP_E_TYPEMISMATCH: return "a value of the wrong type";
    case DISP_E_OVERFLOW: return "a value out of range";
    default: return "the module gave no reason";
    }
}
}  // namespace

// For E_FAIL without error information this gives "the module gave no reason", and with --verbose
// " (error 0x80004005)" after it. It uses up the thread's error information, so call it once per
// failure.
std::string DescribeFailure(HRESULT hr) {
    std::string text = ErrorInfoText();
    if (text.empty()) text = ResultWords(hr);
    return text + ResultNumber(hr);
}

namespace {

// The folder of vexa's own program file ("." when it cannot be told).
std::string ProgramFolder() {
#ifdef _WIN32
    constexpr char kSeparators[] = "\\/";
#else
    constexpr char kSeparators[] = "/";
#endif
    char16_t buffer[4096];
    DWORD n = GetModuleFileNameW(nullptr, KrySysText(buffer), 4096);
    // A result of 0 means failure and 4096 means the path filled the buffer and may be cut short.
    // Both leave self empty, which ends in "." below.
    std::string self = n > 0 && n < 4096 ? NativePath(std::u16string_view(buffer, n)) : std::string();
    const std::size_t end = self.find_last_of(kSeparators);
    // For "/opt/vexa/bin/vexa" the last separator is at index 13, so the folder is
    // "/opt/vexa/bin", without a trailing separator.
    std::string folder = self.substr(0, end == std::string::npos ? 0 : end);
    return folder.empty() ? "." : folder;
}

#ifdef _WIN32
// The host's type library, to which the module's own library refers: QELMLib.tlb
// beside vexa.exe, registered with the system before the module and unregistered
// after it.
void ApplyHostTypeLibrary(bool unregister) {
    const std::string path = JoinPath(ProgramFolder(), "QELMLib.tlb");
    if (!IsRegularFile(path)) Fail(path + ": no such file (the host's type library, expected beside vexa)");
    // The helper's second argument is true to register, the opposite sense of this function's
    // parameter.
    const HRESULT hr = KryApplyTypeLibrary(Utf16(path), !unregister);
    if (FAILED(hr))
        Fail(path + ": cannot " + (unregister ? "unregister" : "register") + " the host's type library: " +
             DescribeFailure(hr));
}
#endif

}  // namespace

std::string DefaultModulePath() {
#ifdef _WIN32
    return JoinPath(ProgramFolder(), "kryQEL1.dll");
#else
    const std::string beside = JoinPath(ProgramFolder(), "kryQEL1.so");
#ifdef KRY_INSTALLED_MODULE_DIR
    // Installed: the module lies in a folder of its own under the library folder.
    const std::string installed = JoinPath(JoinPath(ProgramFolder(), KRY_INSTALLED_MODULE_DIR), "kryQEL1.so");
    // A module beside the program takes precedence over the installed one. When neither exists the
    // path beside the program is returned, so a later error message names that place.
    if (!IsRegularFile(beside) && IsRegularFile(installed)) return AbsolutePath(installed);
#endif
    return beside;
#endif
}

std::string InstalledModulePath() {
#if !defined(_WIN32) && defined(KRY_INSTALLED_MODULE_DIR)
    const std::string installed = JoinPath(JoinPath(ProgramFolder(), KRY_INSTALLED_MODULE_DIR), "kryQEL1.so");
    // The installed module counts only if it is the one DefaultModulePath chooses; with another
    // module beside the program the result is empty. Both sides are made absolute so that two
    // spellings of one path still match.
    if (IsRegularFile(installed) && AbsolutePath(installed) == AbsolutePath(DefaultModulePath()))
        return AbsolutePath(installed);
#endif
    return {};
}

std::string InstalledConfigurationPath() {
#if !defined(_WIN32) && defined(KRY_INSTALLED_CONFIG_DIR)
    const std::string folder = JoinPath(ProgramFolder(), KRY_INSTALLED_CONFIG_DIR);
    // The folder is accepted only if the attribute map itself is in it, not merely because the
    // folder exists.
    if (IsRegularFile(JoinPath(folder, "a2_attribute_map.xml"))) return AbsolutePath(folder);
#endif
    return {};
}

void RunRegistration(const std::string& modulePath, bool unregister) {
    if (!IsRegularFile(modulePath)) Fail(modulePath + ": no such module file");
#ifdef _WIN32
    // The module's own type library refers to the host's, so the host's is registered first here
    // and, when unregistering, removed last, after the module's entry point has succeeded.
    if (!unregister) ApplyHostTypeLibrary(false);
#endif
    std::u16string path = Utf16(modulePath);
    HMODULE module = LoadLibraryW(KrySysText(path.c_str()));
    if (!module) Fail(modulePath + ": cannot load the module: " + KryModuleLastError());
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    // Through void (*)(): the entry's own type is not the loader's generic one.
    auto call = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, entry)));
    if (!call) {
        // Released by hand before Fail raises, since no owner object holds the module handle.
        FreeLibrary(module);
        Fail(modulePath + ": not a component module (no " + entry + ")");
    }
    HRESULT hr = call();
    FreeLibrary(module);
    if (FAILED(hr)) {
        // The entry point writes to the registry, so a reason recorded by the registry layer is
        // preferred to the result code. DescribeFailure adds the number itself; the other branch
        // appends it.
        std::string why = KryRegistryLastError();
        Fail(modulePath + ": " + entry + " failed: " + (why.empty() ? DescribeFailure(hr) : why + ResultNumber(hr)));
    }
#ifdef _WIN32
    if (unregister) ApplyHostTypeLibrary(true);
#endif
}

// Follows the chain from the driver key to the ProgID, from there to the class identifier, and on
// to the default value of its InprocServer32 key. A missing link raises nothing: the fields after
// it stay empty, and the caller judges by which ones are filled.
ModuleRegistration ReadRegistration() {
    ModuleRegistration r;
    r.registryPath = KryRegistryPath();
    auto progId = ReadText(HKEY_LOCAL_MACHINE, kDriverKey, u"ProgID");
    if (!progId || progId->empty()) return r;
    r.progId = Utf8(*progId);
    CLSID clsid;
    if (SUCCEEDED(CLSIDFromProgID(KrySysText(progId->c_str()), &clsid))) {
        if (auto module = ReadText(HKEY_CLASSES_ROOT, u"CLSID\\" + KryGuidToString(clsid) + u"\\InprocServer32", nullptr))
            r.modulePath = Utf8(*module);
    }
    return r;
}

std::string ConfigurationPath() {
    auto text = ReadText(HKEY_LOCAL_MACHINE, kConfigKey, u"ConfigurationPath");
    return text ? Utf8(*text) : std::string();
}

void SetConfigurationPath(const std::string& folder) { WriteText(HKEY_LOCAL_MACHINE, kConfigKey, u"ConfigurationPath", Utf16(folder)); }

void RegisterHostClasses(bool writeRegistry) {
    // This part stands outside the once-only guard below, so a first call with false followed by
    // one with true still writes the ProgIDs.
    if (writeRegistry) {
        EnsureProgId(kPropertiesProgId, kPropertiesClsid, u"vexa property object");
        EnsureProgId(kUomFactoryProgId, kUomFactoryClsid, u"vexa unit-of-measure component");
    }
    static bool registered = false;
    // The class objects belong to the process and are registered on the first call only, however
    // many hosts are made.
    if (registered) return;
    registered = true;
    DWORD cookie = 0;
    auto properties = MakeObject<CClassFactory>([]() -> IUnknown* {
        // Detach gives the new object's reference to the caller; otherwise the temporary holder
        // would release the object before it was returned.
        return static_cast<IqeProperties*>(MakeObject<CPropertySet>().Detach());
    });
    // One factory serves repeated creations because of REGCLS_MULTIPLEUSE. Registering the class
    // object lets this process create the class without a module file entry for it in the
    // registry.
    CoRegisterClassObject(kPropertiesClsid, static_cast<IClassFactory*>(properties.Get()), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie);
    auto uom = MakeObject<CClassFactory>([]() -> IUnknown* {
        return static_cast<IuvkUOMFactory*>(MakeObject<CUomFactory>().Detach());
    });
    CoRegisterClassObject(kUomFactoryClsid, static_cast<IClassFactory*>(uom.Get()), CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie);
}

ModuleHost::ModuleHost() : registration_(ReadRegistration()) {
    if (registration_.progId.empty())
        Fail("kryQEL1 is not registered in " + registration_.registryPath + " (run vexa register)");
    // Must come before the descriptions object is created, because the module creates these
    // classes by ProgID and has to find them from then on.
    RegisterHostClasses(true);
    std::u16string progId = Utf16(registration_.progId);
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(KrySysText(progId.c_str()), &clsid);
    if (FAILED(hr))
        Fail("kryQEL1 is not registered in " + registration_.registryPath + ": no class for " + registration_.progId +
             " (run vexa register)");
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, KryIidOf<IqeQELDDescriptions2>(), descriptions_.OutVoid());
    // The next checks separate the ways creation can fail: no server registered for the class, a
    // registered file that cannot be loaded, and a loaded module that does not provide the class.
    // Only the first is answered with advice to register.
    if (hr == REGDB_E_CLASSNOTREG)
        Fail("kryQEL1 is not registered in " + registration_.registryPath + ": " + registration_.progId +
             " has no module (run vexa register)");
    // The module path is empty when the registry names no InprocServer32 file, so the ProgID
    // stands in for it in the message.
    if (hr == CO_E_DLLNOTFOUND)
        Fail((registration_.modulePath.empty() ? registration_.progId : registration_.modulePath) +
             ": cannot load the registered module");
    if (hr == CLASS_E_CLASSNOTAVAILABLE)
        Fail(registration_.modulePath + ": the module does not offer its classes" + ResultNumber(hr));
    // A success code with a null pointer is treated as a failure too, so a constructed ModuleHost
    // always holds a descriptions object and its methods need not check for one.
    if (FAILED(hr) || !descriptions_)
        Fail(registration_.modulePath + ": cannot create " + registration_.progId + ": " + DescribeFailure(hr));
}

CComRef<IqeQELD> ModuleHost::CreateDriver() {
    CComRef<IqeQELD> driver;
    CVariant kind = CVariant::Text(u"Driver");
    HRESULT hr = descriptions_->CreateDriver(kind.Get(), driver.Out());
    // The out pointer is checked as well as the code, so callers never receive an empty reference;
    // CreatePublisher keeps the same rule.
    if (FAILED(hr) || !driver) Fail(registration_.modulePath + ": cannot create the driver: " + DescribeFailure(hr));
    return driver;
}

CComRef<IqePublisher> ModuleHost::CreatePublisher() {
    CComRef<IqePublisher> publisher;
    CVariant kind = CVariant::Text(u"Publisher");
    HRESULT hr = descriptions_->CreatePublisher(kind.Get(), publisher.Out());
    if (FAILED(hr) || !publisher)
        Fail(registration_.modulePath + ": cannot create the publisher: " + DescribeFailure(hr));
    return publisher;
}

std::string ModuleHost::Language() {
    CBstr tag;
    // Failure gives an empty string instead of raising, unlike the two creation methods; Version
    // does the same.
    if (FAILED(descriptions_->get_Language(tag.Out()))) return {};
    return Utf8(tag.View());
}

std::string ModuleHost::Version() {
    CBstr version;
    if (FAILED(descriptions_->get_Version(version.Out()))) return {};
    return Utf8(version.View());
}

}  // namespace vexa
