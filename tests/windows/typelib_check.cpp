// Checks the Windows build's type libraries and version resource against the project's
// own declarations.
//
//   typelib_check <QELMLib.tlb> <module .dll> [<source folder>]
//
// 1. The host's library (host/qelm.idl): LIBID, version, and every interface that
//    host/*.h declares (IKRYFile aside, which is in no library): present by its IID,
//    its name, its base, and every method at the position the header gives it, with
//    the header's name, property kind and parameter types, the last out parameter the
//    retval. The headers are read from <source folder> (KRY_SOURCE_DIR when built
//    with it), so a change to a header that the IDL does not follow fails here.
// 2. The module's version resource: the fixed part and the 040904B0 texts, against the
//    build's version (kry_version.h).
// 3. The module's TYPELIB 1: the library's attributes, its three classes with their
//    CLSIDs, flags and interfaces, each interface referred to in the host's library
//    (or stdole2 for IDispatch), not a copy in the module's.
//
// A plain program: prints what it read and compared, each failure, and a closing
// count; exit code 0 when everything holds, 1 otherwise, 2 on wrong arguments. The
// module's library refers to QELMLib.tlb by that name: it is resolved through the
// registry or, failing that, found as the file loaded in step 1 (Wine then registers
// it in its prefix). Build (64-bit; i686-... for 32):
//   x86_64-w64-mingw32-g++-posix -std=c++20 -municode -I<build>/generated
//       -DKRY_SOURCE_DIR='"<repo>"' tests/windows/typelib_check.cpp -o typelib_check.exe
//       -loleaut32 -lole32 -luuid -lversion -static -static-libgcc -static-libstdc++

#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kry_version.h"

namespace {

// Tallies for the whole run, changed only in Expect. wmain prints both and turns a nonzero failed
// into exit code 1.
int passed = 0;
int failed = 0;

// Records a result and carries on, so one run can report many failures. It does not stop the
// caller: where later code needs what was checked, the caller must return or continue by itself.
// The text is built before the call even when the check passes, so the expressions in it must be
// valid in both cases.
void Expect(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("  FAIL %s\n", what.c_str());
    }
}

std::string Narrow(const wchar_t* text, size_t length) {
    std::string result;
    for (size_t i = 0; i < length; ++i) result += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return result;
}

// A null BSTR stands for an empty string. SysStringLen reads the length stored in front of the
// characters, so the argument must be a real BSTR. BSTR is a plain wchar_t pointer to the
// compiler, which would accept an ordinary wide string here too; such texts must go through the
// overload with a length.
std::string Narrow(BSTR text) { return text ? Narrow(text, SysStringLen(text)) : std::string(); }

// Eight hex digits with leading zeros, so 0x409 is written 0x00000409. With the prefix and the
// terminator that takes 11 of the 16 characters.
std::string Hex(long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

bool SameName(const std::string& a, const std::string& b) {
    // The sizes are compared first because this form of std::equal takes the second range's length
    // on trust. The casts are needed since tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Takes the GUID without braces and adds them, as CLSIDFromString expects them. Bad text, such as
// the empty iid of an interface whose IID line was not found, is printed but not counted as a
// failure; that is left to the check that uses the result. The constants below call this before
// wmain starts.
GUID Guid(const std::string& text) {
    std::wstring braced = L"{" + std::wstring(text.begin(), text.end()) + L"}";
    GUID guid{};
    if (FAILED(CLSIDFromString(braced.c_str(), &guid))) std::printf("  bad GUID text %s\n", text.c_str());
    return guid;
}

std::string GuidText(const GUID& guid) {
    // The braced form has 38 characters and a terminator, 39 in all.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return Narrow(text, std::wcslen(text));
}

// Releases a COM pointer at the end of its scope.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        // The pointer is still null when the call that should have filled it failed.
        if (p) p->Release();
    }
    // Lets &ref be passed straight to a COM out parameter. It does not release a pointer already
    // held, so a Ref is to be filled once; the loops below declare theirs inside the body to get a
    // new one each time round.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    // Lends the pointer to functions such as Name and Describe without adding a reference, so it
    // must not be kept beyond the Ref.
    operator T*() const { return p; }
};

// Returns a copy so that callers have nothing to release. The copy is shallow: pointers inside it
// may be dead after ReleaseTypeAttr, so use its plain values only (kind, flags, counts, GUID). On
// failure everything is zero, which reads as TKIND_ENUM with no methods and a null GUID, so the
// kind checks fail instead of reading through a null pointer.
TYPEATTR Attributes(ITypeInfo* info) {
    TYPEATTR* attr = nullptr;
    TYPEATTR copy{};
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
        copy = *attr;
        info->ReleaseTypeAttr(attr);
    }
    return copy;
}

// With the default MEMBERID_NIL this is the name of the type itself, with a memid that of a
// member. A failure gives "?", which no expected name equals and which stands out in the message.
std::string Name(ITypeInfo* info, MEMBERID member = MEMBERID_NIL) {
    BSTR name = nullptr;
    if (FAILED(info->GetDocumentation(member, &name, nullptr, nullptr, nullptr))) return "?";
    std::string result = Narrow(name);
    SysFreeString(name);
    return result;
}

// Follows Name, but asks for the type's help string. A type without one yields a null BSTR and so
// an empty result, distinct from the "?" of a failed call.
std::string DocString(ITypeInfo* info) {
    BSTR doc = nullptr;
    if (FAILED(info->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr))) return "?";
    std::string result = Narrow(doc);
    SysFreeString(doc);
    return result;
}

// The type as this program writes it: "*" for a pointer, the automation types by
// short names (BSTR, I4, R8, DATE, BOOL, VARIANT, UNKNOWN), interfaces by name.
std::string Describe(ITypeInfo* info, const TYPEDESC& type) {
    // Pointers are unwrapped by recursion, one star a level: a BSTR* parameter gives "*BSTR", an
    // IqeNode** gives "**IqeNode". ExpectedParameter builds the same notation from the header
    // text, and the two are compared as strings, so a change to one needs the same change in the
    // other.
    switch (type.vt) {
        case VT_PTR:
            return "*" + Describe(info, *type.lptdesc);
        // A hreftype has meaning only within the type info it was read from, which is why the same
        // info is handed down through the pointer levels.
        case VT_USERDEFINED: {
            Ref<ITypeInfo> referred;
            if (FAILED(info->GetRefTypeInfo(type.hreftype, &referred))) return "<unresolved>";
            return Name(referred);
        }
        case VT_BSTR: return "BSTR";
        case VT_I4: return "I4";
        case VT_R8: return "R8";
        case VT_DATE: return "DATE";
        case VT_BOOL: return "BOOL";
        case VT_VARIANT: return "VARIANT";
        case VT_UNKNOWN: return "UNKNOWN";
        case VT_DISPATCH: return "DISPATCH";
        case VT_HRESULT: return "HRESULT";
        // A type outside the list keeps its number, VT_I2 for instance becoming "VT2", so it shows
        // up as a difference in the signature.
        default: return "VT" + std::to_string(type.vt);
    }
}

// ---- The headers ------------------------------------------------------------------

struct Method {
    std::string name;         // as declared: get_Name, Reserved9, Add
    std::string signature;    // the expected parameters, as Describe writes them
    // Counted in method table entries with IUnknown's three included, so the first method of an
    // interface directly on IUnknown is at 3.
    int position = 0;         // by declaration order
    int statedPosition = -1;  // from the comment or the ReservedN name; -1 when none
};

struct Interface {
    std::string name;
    std::string base;
    // Stays empty until ReadHeaders meets the matching KRY_DEFINE_IID line.
    std::string iid;
    std::vector<Method> methods;
};

// The expected typelib form of one header parameter ("BSTR name", "IqeNode** node").
std::string ExpectedParameter(std::string type) {
    // The parameter's name has already been cut off by ReadHeaders. Dropping the blanks makes
    // "IqeNode **" and "IqeNode**" the same and leaves the stars at the end, where the loop below
    // counts them.
    type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
    // Automation types as the headers spell them, beside the names Describe uses. A type that is
    // not listed is taken for an interface and keeps its own name.
    static const std::pair<const char*, const char*> kBasic[] = {
        {"BSTR", "BSTR"}, {"LONG", "I4"}, {"DOUBLE", "R8"}, {"DATE", "DATE"},
        {"VARIANT_BOOL", "BOOL"}, {"VARIANT", "VARIANT"}};
    int stars = 0;
    while (!type.empty() && type.back() == '*') {
        type.pop_back();
        ++stars;
    }
    std::string base = type;
    bool basic = false;
    for (const auto& [from, to] : kBasic) {
        if (type == from) {
            base = to;
            basic = true;
        }
    }
    if (type == "IUnknown") {
        base = "UNKNOWN";
        --stars;  // IUnknown* is VT_UNKNOWN
    }
    // A pointer to a value, or a pointer to an object pointer, is the method's result.
    bool out = (basic && stars == 1) || (!basic && stars == 2) || (type == "IUnknown" && stars == 1);
    // Examples: BSTR gives "in BSTR", BSTR* gives "out retval *BSTR", IqeNode* gives "in
    // *IqeNode", IqeNode** gives "out retval **IqeNode". IUnknown** has lost a star by now and
    // gives "out retval *UNKNOWN", while IUnknown* gives "in UNKNOWN". A plain "out " is never
    // expected, so a parameter the library marks as out without retval counts as a difference.
    return std::string(out ? "out retval " : "in ") + std::string(stars, '*') + base;
}

// Scans the headers line by line rather than parsing C++, so it depends on their layout: the
// struct line with its base and brace at the start of a line, "};" likewise, and declarations
// spelled as kDecl has them. Between lines it remembers the open interface, a declaration not yet
// finished and a position number from a comment.
std::vector<Interface> ReadHeaders(const std::string& folder) {
    // The order matters: an interface built on another takes its first position from the base's
    // methods, so the base must have been read before it.
    static const char* kHeaders[] = {"host_common.h", "task_view.h", "import_target.h", "publish_source.h",
                                     "module_interfaces.h"};
    // The third group catches a body closed on the same line, as in "struct A : B {}", which has
    // no methods to collect.
    static const std::regex kStruct(R"(^struct (\w+) : (\w+) \{(\}?))");
    // The pattern itself contains a parenthesis followed by a quote, which would end a plain raw
    // string early; hence the "re" delimiter.
    static const std::regex kIid(R"re(^KRY_DEFINE_IID\((\w+), "([0-9a-fA-F-]+)"\))re");
    // A comment on a line of its own that starts with a number, such as "// 7: ..." or "// 7 to
    // 9". The first number applies to the next declaration.
    static const std::regex kLeading(R"(^\s*// (\d+)(:| to | and |$))");
    static const std::regex kTrailing(R"(// (\d+)\s*$)");
    static const std::regex kDecl(R"(virtual HRESULT STDMETHODCALLTYPE (\w+)\(([^)]*)\) = 0;)");
    static const std::regex kReserved(R"(^Reserved(\d+)$)");
    std::vector<Interface> result;
    for (const char* header : kHeaders) {
        std::ifstream in(folder + "/host/" + header);
        // A header that cannot be opened counts as a failure; its loop then ends at once and the
        // remaining headers are still read.
        Expect(in.good(), std::string("reading host/") + header + " from " + folder);
        std::string line;
        Interface* current = nullptr;
        std::string pending;  // a declaration running over several lines
        int leading = -1;
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_search(line, m, kStruct)) {
                result.push_back({m[1], m[2], "", {}});
                // push_back may move the vector's elements, so a pointer from before it is dead.
                // It is replaced here straight away, by the new interface or by null.
                current = m[3].length() ? nullptr : &result.back();
                leading = -1;
                continue;
            }
            // Looked for before the test for an open interface, since the macro may stand outside
            // a struct body. It searches the interfaces read so far, so the line has to come after
            // the struct it names.
            if (std::regex_search(line, m, kIid)) {
                for (Interface& i : result) {
                    if (i.name == m[1].str()) i.iid = m[2];
                }
                continue;
            }
            if (!current) continue;
            if (line.rfind("};", 0) == 0) {
                current = nullptr;
                continue;
            }
            // Both this test and the next apply only between declarations. Once one has begun, its
            // further lines are collected whatever they contain, so a numbered comment among the
            // parameters is not taken for a position.
            if (pending.empty() && std::regex_search(line, m, kLeading)) {
                leading = std::stoi(m[1]);
                continue;
            }
            if (pending.empty() && line.find("virtual HRESULT") == std::string::npos) continue;
            // The added blank keeps words apart where the declaration was broken over lines.
            pending += line + " ";
            if (line.find("= 0;") == std::string::npos) continue;
            if (std::regex_search(pending, m, kDecl)) {
                Method method;
                method.name = m[1];
                std::stringstream parameters(m[2].str());
                std::string parameter;
                while (std::getline(parameters, parameter, ',')) {
                    // Finds where the parameter's name starts and keeps what is before it. In
                    // "IqeNode** node" the last blank or star before the name is the blank,
                    // leaving "IqeNode** "; in "IqeNode **node" it is the star. An empty parameter
                    // list does not enter the loop and leaves an empty signature.
                    size_t end = parameter.find_last_not_of(" \t");
                    size_t nameStart = parameter.find_last_of(" *", end) + 1;
                    if (!method.signature.empty()) method.signature += ", ";
                    method.signature += ExpectedParameter(parameter.substr(0, nameStart));
                }
                // QueryInterface, AddRef and Release take positions 0 to 2. An interface on a base
                // from the headers continues after the base's methods: with five of them it starts
                // at 3 + 5 = 8. This counts the base's own methods only, so it holds for a base
                // that sits directly on IUnknown. An unknown base leaves -1.
                int first = current->base == "IUnknown" ? 3 : -1;
                if (first < 0) {  // derived from another interface of the headers
                    for (const Interface& i : result) {
                        if (i.name == current->base) first = 3 + static_cast<int>(i.methods.size());
                    }
                }
                method.position = first + static_cast<int>(current->methods.size());
                std::smatch n;
                // A number in a ReservedN name goes first, then one at the end of the line that
                // closes the declaration, then the one from a comment line above. With none of
                // these, leading is still -1 and the position is not checked against a comment.
                if (std::regex_search(method.name, n, kReserved)) {
                    method.statedPosition = std::stoi(n[1]);
                } else if (std::regex_search(line, n, kTrailing)) {
                    method.statedPosition = std::stoi(n[1]);
                } else {
                    method.statedPosition = leading;
                }
                current->methods.push_back(method);
            }
            pending.clear();
            // A number from a comment line serves a single declaration; the ones after it must not
            // inherit it.
            leading = -1;
        }
    }
    return result;
}

// ---- The host's library -------------------------------------------------------------

const GUID kHostLibid = Guid("4d42c254-b889-4560-b6c5-1abe329a01fe");
const GUID kModuleLibid = Guid("28e52a4e-30ed-418f-8aba-3b941d888ba7");
const GUID kStdOleLibid = Guid("00020430-0000-0000-C000-000000000046");
// Looked up in both libraries, where not finding it is the expected result.
const GUID kIKRYFile = Guid("f73a4c85-81a2-44c0-aefd-7a878a6992c7");

// Finds the interface by IID, then compares it with what ReadHeaders collected. Methods are paired
// by their place in the method table rather than by name, because the place is what a compiled
// caller depends on.
void CheckInterface(ITypeLib* library, const Interface& declared) {
    Ref<ITypeInfo> info;
    HRESULT hr = library->GetTypeInfoOfGuid(Guid(declared.iid), &info);
    Expect(SUCCEEDED(hr), declared.name + " " + declared.iid + " is in the library (" + Hex(hr) + ")");
    if (FAILED(hr)) return;
    TYPEATTR attr = Attributes(info);
    Expect(Name(info) == declared.name, declared.name + ": named " + Name(info));
    Expect(attr.typekind == TKIND_INTERFACE, declared.name + ": a vtable interface");
    Expect(attr.wTypeFlags & TYPEFLAG_FOLEAUTOMATION, declared.name + ": oleautomation");
    // Both counts leave out inherited methods.
    Expect(attr.cFuncs == declared.methods.size(),
           declared.name + ": " + std::to_string(attr.cFuncs) + " methods, the header declares " +
               std::to_string(declared.methods.size()));
    // The table reaches from entry 0 to the last method, so a last position of 6 means 7 entries:
    // 56 bytes in a 64-bit build of this program, 28 in a 32-bit one. An interface without methods
    // is expected to have just IUnknown's entries, 0 to 2.
    int last = declared.methods.empty() ? 2 : declared.methods.back().position;
    Expect(attr.cbSizeVft == (last + 1) * sizeof(void*),
           declared.name + ": method table of " + std::to_string(attr.cbSizeVft / sizeof(void*)) + " entries");
    // The base interface.
    HREFTYPE baseRef = 0;
    Ref<ITypeInfo> base;
    // The order of the conditions matters, as each call uses what the one before it delivered. If
    // one fails, base stays null and the check below must not ask for its name.
    bool haveBase = attr.cImplTypes == 1 && SUCCEEDED(info->GetRefTypeOfImplType(0, &baseRef)) &&
                    SUCCEEDED(info->GetRefTypeInfo(baseRef, &base));
    Expect(haveBase && Name(base) == declared.base,
           declared.name + ": derives from " + (haveBase ? Name(base) : std::string("nothing")));
    for (UINT i = 0; i < attr.cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(i, &func))) {
            Expect(false, declared.name + ": GetFuncDesc " + std::to_string(i));
            continue;
        }
        // oVft is an offset in bytes: 40 is position 5 with 8-byte pointers.
        int position = func->oVft / static_cast<int>(sizeof(void*));
        std::string name = Name(info, func->memid);
        // The library stores a property under its bare name and the kind of access separately. The
        // prefix joins them again, so a property get called Name compares with get_Name in the
        // header.
        const char* prefix = func->invkind == INVOKE_PROPERTYGET      ? "get_"
                             : func->invkind == INVOKE_PROPERTYPUT    ? "put_"
                             : func->invkind == INVOKE_PROPERTYPUTREF ? "putref_"
                                                                      : "";
        std::string signature;
        // Builds the text in the form ExpectedParameter uses, with the same words and the same ",
        // " between parameters.
        for (SHORT p = 0; p < func->cParams; ++p) {
            const ELEMDESC& element = func->lprgelemdescParam[p];
            USHORT flags = element.paramdesc.wParamFlags;
            if (!signature.empty()) signature += ", ";
            signature += (flags & PARAMFLAG_FOUT) ? ((flags & PARAMFLAG_FRETVAL) ? "out retval " : "out ")
                                                  : ((flags & PARAMFLAG_FIN) ? "in " : "");
            signature += Describe(info, element.tdesc);
        }
        // The loop runs over the library's functions, so a header method that the library lacks
        // shows up through the method count above, not here.
        const Method* expected = nullptr;
        for (const Method& m : declared.methods) {
            if (m.position == position) expected = &m;
        }
        std::string at = declared.name + " position " + std::to_string(position) + ": ";
        if (!expected) {
            Expect(false, at + prefix + name + " is not in the header");
        } else {
            // A library keeps each name once, in the case of its first use (a parameter
            // "name" before the property Name makes it "name"): names match in any case.
            Expect(SameName(prefix + name, expected->name), at + prefix + name + ", the header has " + expected->name);
            Expect(signature == expected->signature,
                   at + expected->name + "(" + signature + "), the header has (" + expected->signature + ")");
            // A vtable interface describes HRESULT as the return type and the retval as an
            // ordinary parameter, as the header does. A dispatch description would give the value
            // itself as the return type.
            Expect(func->elemdescFunc.tdesc.vt == VT_HRESULT && func->callconv == CC_STDCALL &&
                       func->funckind == FUNC_PUREVIRTUAL,
                   at + expected->name + " returns HRESULT, stdcall, pure virtual");
        }
        // The parameter descriptions belong to func, so nothing may use them after this call.
        info->ReleaseFuncDesc(func);
    }
}

void CheckHostLibrary(const wchar_t* path, const std::vector<Interface>& declared) {
    std::printf("host library %ls\n", path);
    Ref<ITypeLib> library;
    // REGKIND_NONE asks for the library to be loaded without being registered.
    HRESULT hr = LoadTypeLibEx(path, REGKIND_NONE, &library);
    Expect(SUCCEEDED(hr), "LoadTypeLibEx (" + Hex(hr) + ")");
    if (FAILED(hr)) return;
    TLIBATTR* attr = nullptr;
    if (SUCCEEDED(library->GetLibAttr(&attr))) {
        Expect(IsEqualGUID(attr->guid, kHostLibid), "LIBID " + GuidText(attr->guid));
        Expect(attr->wMajorVerNum == 1 && attr->wMinorVerNum == 0,
               "version " + std::to_string(attr->wMajorVerNum) + "." + std::to_string(attr->wMinorVerNum));
        std::printf("  LIBID %s, version %u.%u, syskind %d\n", GuidText(attr->guid).c_str(), attr->wMajorVerNum,
                    attr->wMinorVerNum, attr->syskind);
        library->ReleaseTLibAttr(attr);
    }
    int interfaces = 0;
    size_t methods = 0;
    for (const Interface& i : declared) {
        if (i.name == "IKRYFile") continue;
        ++interfaces;
        methods += i.methods.size();
        for (const Method& m : i.methods) {
            // Holds the header against itself: the number in a comment or ReservedN name must
            // agree with the counted order. A Reserved9 that comes out at position 8, for example,
            // points to a method missing above it. Methods without a stated number pass.
            Expect(m.statedPosition < 0 || m.statedPosition == m.position,
                   "header: " + i.name + "::" + m.name + " is declared at position " + std::to_string(m.position) +
                       ", its comment says " + std::to_string(m.statedPosition));
        }
        CheckInterface(library, i);
    }
    // A lower bound, so that a scan which recognises too few interfaces is reported and does not
    // pass for want of anything to compare.
    Expect(interfaces >= 40, "the headers declare " + std::to_string(interfaces) + " host interfaces");
    // Each declared interface has been looked up by IID; the equal count adds that the library has
    // no further types.
    Expect(library->GetTypeInfoCount() == static_cast<UINT>(interfaces),
           "the library holds " + std::to_string(library->GetTypeInfoCount()) + " types, one per interface");
    Ref<ITypeInfo> file;
    // Requires this very error code, so a lookup that fails for another reason is not mistaken for
    // absence.
    Expect(library->GetTypeInfoOfGuid(kIKRYFile, &file) == TYPE_E_ELEMENTNOTFOUND, "IKRYFile is not in it");
    std::printf("  %d interfaces, %zu methods compared with host/*.h\n", interfaces, methods);
    // For the reader of the output only: lists the named methods with their positions and checks
    // nothing.
    for (const char* shown : {"IqeTaskView", "IqeProgress", "IqeImportTarget", "IqePublishSource"}) {
        for (const Interface& i : declared) {
            if (i.name != shown) continue;
            std::printf("  %s:", shown);
            for (const Method& m : i.methods) {
                if (m.name.rfind("Reserved", 0) != 0) std::printf(" %s@%d", m.name.c_str(), m.position);
            }
            std::printf("\n");
        }
    }
}

// ---- The module's version resource ---------------------------------------------------

std::string VersionString(const void* data, const wchar_t* key, bool* found) {
    // The key is the language, 0409, followed by the code page, 04B0, both in hex. It is the same
    // pair that CheckVersionResource expects in the Translation entry.
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    wchar_t* value = nullptr;
    UINT length = 0;
    *found = VerQueryValueW(data, path.c_str(), reinterpret_cast<void**>(&value), &length) != FALSE;
    // An absent key and an empty text both return an empty string, so callers have to look at
    // found to tell them apart.
    if (!*found || !value) return std::string();
    return Narrow(value, std::wcslen(value));
}

void CheckVersionResource(const wchar_t* module) {
    std::printf("version resource of %ls\n", module);
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(module, &handle);
    Expect(size > 0, "GetFileVersionInfoSizeW");
    if (size == 0) return;
    // VerQueryValueW hands out pointers into this buffer: the fixed part, the translation and the
    // texts all live in it. It must therefore outlast them, and none of them is freed.
    std::vector<char> data(size);
    Expect(GetFileVersionInfoW(module, 0, size, data.data()) != FALSE, "GetFileVersionInfoW");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    bool haveFixed =
        VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed &&
        length >= sizeof(VS_FIXEDFILEINFO);
    Expect(haveFixed, "fixed part (\\)");
    if (haveFixed) {
        DWORD ms = MAKELONG(KRY_VERSION_MINOR, KRY_VERSION_MAJOR);
        DWORD ls = MAKELONG(KRY_VERSION_BUILD, KRY_VERSION_PATCH);
        Expect(fixed->dwSignature == VS_FFI_SIGNATURE, "fixed part signature");
        Expect(fixed->dwProductVersionMS == ms && fixed->dwProductVersionLS == ls, "product version");
        Expect(fixed->dwFileVersionMS == ms && fixed->dwFileVersionLS == ls, "file version");
        Expect(fixed->dwFileType == VFT_DLL, "file type DLL");
        // The module's version text is made so (GetVersionText).
        std::printf("  product version %d.%d.%d.%d, file version %d.%d.%d.%d\n",
                    HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                    HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS),
                    HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                    LOWORD(fixed->dwFileVersionLS));
    }
    // The entry is a list of WORD pairs, language then code page. The length is in bytes, so 4 is
    // one complete pair; only the first is looked at.
    WORD* translation = nullptr;
    bool haveTranslation = VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                                          reinterpret_cast<void**>(&translation), &length) &&
                           translation && length >= 4;
    Expect(haveTranslation && translation[0] == 0x0409 && translation[1] == 0x04B0, "translation 0409 04B0");
    char text[64];
    std::snprintf(text, sizeof text, "%d, %d, %d, %d", KRY_VERSION_MAJOR, KRY_VERSION_MINOR, KRY_VERSION_PATCH,
                  KRY_VERSION_BUILD);
    const std::pair<const wchar_t*, std::string> kTexts[] = {
        {L"FileVersion", text},
        {L"ProductVersion", text},
        {L"FileDescription", "Harvix III QEL Driver"},
        {L"InternalName", "kryQEL1"},
        {L"OriginalFilename", "kryQEL1.DLL"},
        {L"ProductName", "OMT QELDs"},
        {L"OLESelfRegister", ""},
    };
    for (const auto& [key, expected] : kTexts) {
        bool found = false;
        std::string value = VersionString(data.data(), key, &found);
        std::string name = Narrow(key, std::wcslen(key));
        // found is tested along with the value, so that a missing key cannot pass for an empty
        // text.
        Expect(found && value == expected, name + " is \"" + value + "\", expected \"" + expected + "\"");
        std::printf("  %s = \"%s\"\n", name.c_str(), value.c_str());
    }
    // For these keys any text will do, as long as it is not empty.
    for (const wchar_t* key : {L"CompanyName", L"LegalCopyright"}) {
        bool found = false;
        std::string value = VersionString(data.data(), key, &found);
        Expect(found && !value.empty(), Narrow(key, std::wcslen(key)) + " is given");
        std::printf("  %ls = \"%s\"\n", key, value.c_str());
    }
}

// ---- The module's type library -------------------------------------------------------

struct ExpectedClass {
    const char* name;
    const char* clsid;
    const char* help;
    // Tested both ways: TYPEFLAG_FCANCREATE must be set when this is true and clear when it is
    // false.
    bool creatable;
    std::vector<std::pair<const char*, const char*>> interfaces;  // name, IID; the first is the default
};

void CheckModuleLibrary(const wchar_t* module) {
    std::printf("type library of %ls\n", module);
    Ref<ITypeLib> library;
    // Given a DLL, LoadTypeLibEx reads the type library stored in the file's resources.
    HRESULT hr = LoadTypeLibEx(module, REGKIND_NONE, &library);
    Expect(SUCCEEDED(hr), "LoadTypeLibEx of TYPELIB 1 (" + Hex(hr) + ")");
    if (FAILED(hr)) return;
    TLIBATTR* attr = nullptr;
    if (SUCCEEDED(library->GetLibAttr(&attr))) {
        Expect(IsEqualGUID(attr->guid, kModuleLibid), "LIBID " + GuidText(attr->guid));
        Expect(attr->wMajorVerNum == 1 && attr->wMinorVerNum == 0, "version 1.0");
        Expect(attr->lcid == 0x0409, "locale " + Hex(attr->lcid));
        std::printf("  LIBID %s, version %u.%u, lcid %04lX\n", GuidText(attr->guid).c_str(), attr->wMajorVerNum,
                    attr->wMinorVerNum, static_cast<unsigned long>(attr->lcid));
        library->ReleaseTLibAttr(attr);
    }
    BSTR name = nullptr, doc = nullptr;
    // Index -1 asks for the library's own name and help string instead of those of one of its
    // types.
    if (SUCCEEDED(library->GetDocumentation(-1, &name, &doc, nullptr, nullptr))) {
        Expect(Narrow(name) == "KRYQEL1Lib", "library name " + Narrow(name));
        Expect(Narrow(doc) == "OMT Harvix III QEL 1.0 Type Library", "help string \"" + Narrow(doc) + "\"");
        std::printf("  %s \"%s\"\n", Narrow(name).c_str(), Narrow(doc).c_str());
    }
    // Outside the if on purpose: both start as null, which SysFreeString accepts, so this is right
    // whether or not the call succeeded.
    SysFreeString(name);
    SysFreeString(doc);
    // Three classes and nothing else: no interface of its own, no copies.
    Expect(library->GetTypeInfoCount() == 3,
           "the library holds " + std::to_string(library->GetTypeInfoCount()) + " types, the three classes");
    Ref<ITypeInfo> file;
    Expect(library->GetTypeInfoOfGuid(kIKRYFile, &file) == TYPE_E_ELEMENTNOTFOUND, "IKRYFile is not in it");

    // The interfaces must be listed in the library's order, as they are compared index by index.
    const ExpectedClass kClasses[] = {
        {"QELDescriptions", "14915de8-df7c-475d-9584-81b7e0318aea", "Harvix III Descriptions Class", true,
         {{"IqeQELDDescriptions", "0eadb6e9-9adb-4dc6-8269-c6edb261eba8"},
          {"IqeQELDDescriptions2", "b8997b19-ec74-4443-a604-129b1fc32c37"}}},
        {"KRYDriver", "809baa7f-6dc7-4d78-baca-3c86eeb3f1aa", "Harvix III Reader Class", true,
         {{"IqeQELD", "d239c73c-09dc-403e-b19a-fe23f8a77747"}, {"IDispatch", "00020400-0000-0000-C000-000000000046"}}},
        {"ConsolePublisher", "8689c66f-e791-46c2-bcb5-d8987606c4ec", "Harvix III Writer Class", false,
         {{"IqePublisher", "efe4d9ca-2485-4010-bb24-ec502638e285"}}},
    };
    for (const ExpectedClass& expected : kClasses) {
        Ref<ITypeInfo> info;
        hr = library->GetTypeInfoOfGuid(Guid(expected.clsid), &info);
        Expect(SUCCEEDED(hr), std::string(expected.name) + " " + expected.clsid + " is in the library");
        if (FAILED(hr)) continue;
        TYPEATTR classAttr = Attributes(info);
        Expect(classAttr.typekind == TKIND_COCLASS, std::string(expected.name) + ": a coclass");
        Expect(Name(info) == expected.name, std::string(expected.name) + ": named " + Name(info));
        Expect(DocString(info) == expected.help, std::string(expected.name) + ": help string \"" + DocString(info) + "\"");
        bool creatable = (classAttr.wTypeFlags & TYPEFLAG_FCANCREATE) != 0;
        Expect(creatable == expected.creatable, std::string(expected.name) + (creatable ? ": creatable" : ": not creatable"));
        Expect(classAttr.cImplTypes == expected.interfaces.size(),
               std::string(expected.name) + ": implements " + std::to_string(classAttr.cImplTypes) + " interfaces");
        std::string summary = "  " + std::string(expected.name) + " " + GuidText(classAttr.guid) + " \"" +
                              DocString(info) + "\" " + (creatable ? "creatable" : "noncreatable") + ":";
        // Bounded by both counts, so a class with more or fewer interfaces than expected does not
        // lead past the end of either list. The difference itself was reported by the count check
        // above.
        for (UINT i = 0; i < classAttr.cImplTypes && i < expected.interfaces.size(); ++i) {
            HREFTYPE ref = 0;
            Ref<ITypeInfo> implemented;
            INT flags = 0;
            hr = info->GetRefTypeOfImplType(i, &ref);
            // Turning the reference into a type info is the step that needs the other library, so
            // a host library that cannot be found shows up here.
            if (SUCCEEDED(hr)) hr = info->GetRefTypeInfo(ref, &implemented);
            std::string what = std::string(expected.name) + " interface " + std::to_string(i) + ": ";
            Expect(SUCCEEDED(hr), what + "resolves (" + Hex(hr) + ")");
            if (FAILED(hr)) continue;
            // Flags stay 0 if this fails, which the default check below reports for the first
            // interface.
            info->GetImplTypeFlags(i, &flags);
            TYPEATTR implAttr = Attributes(implemented);
            Expect(IsEqualGUID(implAttr.guid, Guid(expected.interfaces[i].second)) &&
                       Name(implemented) == expected.interfaces[i].first,
                   what + Name(implemented) + " " + GuidText(implAttr.guid));
            // Compares two truth values: the flag must be set for index 0 and clear for the
            // others.
            Expect(((flags & IMPLTYPEFLAG_FDEFAULT) != 0) == (i == 0), what + "default only for the first");
            // Referred to in the library that defines it, not copied into this one.
            Ref<ITypeLib> container;
            UINT index = 0;
            TLIBATTR* containerAttr = nullptr;
            GUID containerId{};
            // The second call needs the container from the first. If either fails, containerId
            // remains the null GUID and the comparison with home fails.
            if (SUCCEEDED(implemented->GetContainingTypeLib(&container, &index)) &&
                SUCCEEDED(container->GetLibAttr(&containerAttr))) {
                containerId = containerAttr->guid;
                container->ReleaseTLibAttr(containerAttr);
            }
            // The table holds char pointers, so the name is made a std::string to compare its
            // characters and not its address.
            const GUID& home = std::string(expected.interfaces[i].first) == "IDispatch" ? kStdOleLibid : kHostLibid;
            Expect(IsEqualGUID(containerId, home), what + "defined in library " + GuidText(containerId));
            summary += std::string(" ") + ((flags & IMPLTYPEFLAG_FDEFAULT) ? "[default] " : "") + Name(implemented) +
                       " (" +
                       (IsEqualGUID(containerId, kHostLibid)     ? std::string("host library")
                        : IsEqualGUID(containerId, kStdOleLibid) ? std::string("stdole2")
                                                                 : GuidText(containerId)) +
                       ")";
        }
        std::printf("%s\n", summary.c_str());
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
#ifdef KRY_SOURCE_DIR
    // The program's own name is counted in argc, so 3 means the two file paths. Without a folder
    // built in, the source folder has to be given as well.
    const int needed = 3;
#else
    const int needed = 4;
#endif
    if (argc < needed) {
        std::fwprintf(stderr, L"usage: typelib_check <QELMLib.tlb> <module .dll> [<source folder>]\n");
        return 2;
    }
    std::string sources;
    // A folder on the command line takes precedence over the built-in one.
    if (argc >= 4) {
        sources = Narrow(argv[3], std::wcslen(argv[3]));
    } else {
#ifdef KRY_SOURCE_DIR
        sources = KRY_SOURCE_DIR;
#endif
    }
    if (FAILED(CoInitialize(nullptr))) return 1;
    // The headers come first because CheckHostLibrary compares against them. The three checks then
    // run one after another whatever the earlier ones found.
    std::vector<Interface> declared = ReadHeaders(sources);
    CheckHostLibrary(argv[1], declared);
    CheckVersionResource(argv[2]);
    CheckModuleLibrary(argv[2]);
    // The COM pointers are held in Refs local to the check functions, so they have been released
    // by now, as they must be before COM is shut down.
    CoUninitialize();
    std::printf("typelib_check: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
