// The project's own helpers on Windows, where everything else of the platform is
// the system itself.

#include "platform/platform.h"

#include <cstdio>

namespace {

std::string LastErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text) {
        // The length counts characters without the terminator, and the loop below strips the line
        // break that system messages usually end with.
        out = KryUtf8FromUtf16(std::u16string_view(KryText(text), n));
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    }
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, so it has to go back
    // through LocalFree.
    if (text) LocalFree(text);
    if (out.empty()) {
        char number[32];
        // Reached when the system has no text for the code, so code 5 would come back as "error
        // 5".
        std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(error));
        out = number;
    }
    return out;
}

}  // namespace

std::u16string_view KryBstrView(const OLECHAR* bstr) {
    if (!bstr) return {};
    // SysStringLen reads the length stored with the BSTR, so zero code units inside the text stay
    // in the view.
    return std::u16string_view(KryText(bstr), SysStringLen(const_cast<BSTR>(bstr)));
}

BSTR KryBstrFromView(std::u16string_view text) {
    // An empty view may carry a null data pointer. The literal takes its place, and the result is
    // an empty BSTR, so null is left to mean a failed allocation.
    return SysAllocStringLen(text.empty() ? KrySysText(u"") : KrySysText(text.data()), static_cast<UINT>(text.size()));
}

// A DATE counts days from 30 December 1899, which puts 1 January 1970 at 25569. For example, 43200
// seconds gives 25569.5, noon of that day.
DATE KryDateFromUnixSeconds(std::int64_t seconds) { return 25569.0 + static_cast<double>(seconds) / 86400.0; }

// The registry is the system's; its failures carry their own codes.
std::string KryRegistryPath() { return "the Windows registry"; }
std::string KryRegistryLastError() { return {}; }
void KryRegistryCrashBeforeReplace(bool) {}

std::string KryModuleLastError() { return LastErrorText(GetLastError()); }

std::string KryAnsiCodePageName() { return "CP" + std::to_string(GetACP()); }

HRESULT KryApplyTypeLibrary(std::u16string_view file, bool registering) {
    // The view need not end in a zero, and the calls below need a terminated path.
    std::u16string path(file);
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library without registering it, so the unregistering path writes no
    // entries first.
    HRESULT hr = LoadTypeLibEx(KrySysText(path.c_str()), REGKIND_NONE, &library);
    if (FAILED(hr)) return hr;
    if (registering) {
        hr = RegisterTypeLib(library, KrySysText(path.data()), nullptr);
    } else {
        TLIBATTR* attributes = nullptr;
        hr = library->GetLibAttr(&attributes);
        if (SUCCEEDED(hr)) {
            hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                                   attributes->lcid, attributes->syskind);
            // The attributes belong to the library and must be returned before it is released.
            library->ReleaseTLibAttr(attributes);
            // Both codes count as success, so unregistering a library that is not registered
            // returns S_OK.
            if (hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_LIBNOTREGISTERED) hr = S_OK;
        }
    }
    library->Release();
    return hr;
}
