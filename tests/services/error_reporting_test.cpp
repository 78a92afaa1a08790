/*
 * Checks how failures become a result code plus the thread's error information, through
 * ReportError directly and through RunGuarded, which catches what a callable throws. The fixture
 * registers a ProgID for one class identifier, since the reported source is looked up there, and
 * empties the thread's error slot. Each test then provokes a failure, compares the returned code
 * and takes the error information. Taking it also clears it, so a second read would find nothing.
 */
#include "services/error_reporting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/support/com_apartment.h"
#include "tests/support/com_classes.h"
#include "tests/support/test_registry.h"

namespace {

// A CLSID registered with a ProgID, and one that is not registered at all.
constexpr CLSID kRegistered = {0x3f1b5a10, 0x2c4d, 0x4e11, {0x9a, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}};
constexpr CLSID kUnregistered = {0x3f1b5a11, 0x2c4d, 0x4e11, {0x9a, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x61}};

// Holds copies of the texts, so the strings and the error object can be released before the checks
// run.
struct ErrorText {
    std::u16string source;
    std::u16string description;
    bool hasSource = false;
};

// Takes the thread's error information (clearing it), or fails the test.
ErrorText TakeErrorInfo() {
    IErrorInfo* info = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &info), S_OK);
    ErrorText text;
    // The failed expectation above does not stop the function; this return keeps the calls below
    // off a null pointer.
    if (!info) return text;
    BSTR source = nullptr, description = nullptr;
    info->GetSource(&source);
    info->GetDescription(&description);
    text.hasSource = source != nullptr && SysStringLen(source) > 0;
    text.source = std::u16string(KryBstrView(source));
    text.description = std::u16string(KryBstrView(description));
    SysFreeString(source);
    SysFreeString(description);
    info->Release();
    return text;
}

// GetErrorInfo answers S_FALSE when the slot is empty. If there is an object, the call removes it
// from the thread and it has to be released here.
bool NoErrorInfo() {
    IErrorInfo* info = nullptr;
    HRESULT hr = GetErrorInfo(0, &info);
    if (info) info->Release();
    return hr == S_FALSE && info == nullptr;
}

class ErrorReporting : public ::testing::Test {
protected:
    void SetUp() override {
        // A GUID in braces takes 38 characters and a terminator, so 40 is enough; a buffer too
        // small would make the call return 0.
        OLECHAR clsidText[40];
        ASSERT_GT(StringFromGUID2(kRegistered, clsidText, 40), 0);
        const std::u16string key = u"CLSID\\" + std::u16string(KryText(clsidText));
        const std::u16string progId = u"kryQEL1.QELDescriptions.1";
#ifdef _WIN32
        // The component runtime looks the ProgID up itself, where the test registry
        // does not reach (tests/support/com_classes.h).
        registry = std::make_unique<testsupport::ScopedTestRegistry>(std::filesystem::path());
        // The second list names the whole class key, so the last process to leave removes the key
        // together with its ProgID subkey.
        classes = std::make_unique<testsupport::SharedComClasses>(
            std::vector<testsupport::ComClassValue>{{key + u"\\ProgID", {}, progId}},
            std::vector<std::u16string>{key});
        ASSERT_EQ(classes->Error(), "");
#else
        // The process id keeps test processes running in parallel from sharing one registry file.
        std::string file = (std::filesystem::temp_directory_path() /
                            ("kry-module-errors-" + std::to_string(getpid()) + ".reg"))
                               .string();
        // Removes a file left by an earlier process with the same id, so the test starts without
        // old keys.
        std::filesystem::remove(file);
        setenv("KRYQEL_REGISTRY", file.c_str(), 1);
        registryFile = file;
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + u"\\ProgID").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &h, nullptr),
                  0);
        // The size is in bytes and includes the terminator: 25 characters give (25 + 1) * 2 = 52.
        // The empty name addresses the key's default value.
        ASSERT_EQ(RegSetValueExW(h, u"", 0, REG_SZ, reinterpret_cast<const BYTE*>(progId.c_str()),
                                 static_cast<DWORD>((progId.size() + 1) * 2)),
                  0);
        RegCloseKey(h);
#endif
        // Drops anything left on this thread; otherwise a case expecting no error information
        // could see an older error.
        SetErrorInfo(0, nullptr);
    }
    void TearDown() override {
#ifdef _WIN32
        classes.reset();
        registry.reset();
#else
        std::filesystem::remove(registryFile);
#endif
    }
#ifdef _WIN32
    std::unique_ptr<testsupport::ScopedTestRegistry> registry;
    std::unique_ptr<testsupport::SharedComClasses> classes;
#else
    std::string registryFile;
#endif
};

TEST_F(ErrorReporting, SourceIsTheRegisteredProgIdAndNoneWhenUnregistered) {
    EXPECT_EQ(ReportError(u"It failed.", kRegistered, E_INVALIDARG), E_INVALIDARG);
    ErrorText a = TakeErrorInfo();
    EXPECT_EQ(a.source, u"kryQEL1.QELDescriptions.1");
    EXPECT_EQ(a.description, u"It failed.");

    EXPECT_EQ(ReportError(u"No source here.", kUnregistered, E_FAIL), E_FAIL);
    ErrorText b = TakeErrorInfo();
    EXPECT_FALSE(b.hasSource);
    EXPECT_EQ(b.description, u"No source here.");
}

// A reported error must not return success, so a zero result is replaced by DISP_E_EXCEPTION; a
// null message gets a stock text.
TEST_F(ErrorReporting, NullMessageAndZeroResult) {
    EXPECT_EQ(ReportError(static_cast<const OLECHAR*>(nullptr), kUnregistered, 0), DISP_E_EXCEPTION);
    EXPECT_EQ(TakeErrorInfo().description, u"Unknown Error");
}

struct GuardCase {
    const char* name;
    GuardMode mode;
    int thrown;  // 0 job-model exception, 1 HRESULT error without info, 2 plain HRESULT value, 3 none
    HRESULT result;
    const char16_t* description;  // null: no error information installed
};

// Deriving from the fixture gives each table row a fresh registration and an empty error slot.
class GuardTable : public ErrorReporting, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardTable, TurnsEachKindIntoItsResult) {
    const GuardCase& c = GetParam();
    // The registered class is used, so wherever a description is expected the source must be its
    // ProgID.
    HRESULT hr = RunGuarded(
        kRegistered,
        [&]() -> HRESULT {
            switch (c.thrown) {
            case 0: throw CTELOException(u"The job model failed.");
            case 1: throw CHResultError(E_POINTER, IID_IUnknown);
            // HRESULT is a plain integer type, so its value is not taken as the result: Report
            // mode gives E_UNEXPECTED here, not E_INVALIDARG.
            case 2: throw HRESULT(E_INVALIDARG);
            default: return S_FALSE;
            }
        },
        c.mode);
    EXPECT_EQ(hr, c.result);
    if (c.description) {
        ErrorText text = TakeErrorInfo();
        EXPECT_EQ(text.description, c.description);
        EXPECT_EQ(text.source, u"kryQEL1.QELDescriptions.1");
    } else {
        EXPECT_TRUE(NoErrorInfo());
    }
}

// The modes differ in what the caller learns. Report returns a failure and installs a description;
// Scan describes only job-model exceptions and returns other failures silently; Publish returns
// S_OK in both its cases, leaving the description as the only sign of failure.
INSTANTIATE_TEST_SUITE_P(
    Modes, GuardTable,
    ::testing::Values(
        GuardCase{"ReportTelo", GuardMode::Report, 0, E_FAIL, u"The job model failed."},
        GuardCase{"ReportHresult", GuardMode::Report, 1, E_POINTER, u"Unknown Error"},
        GuardCase{"ReportOther", GuardMode::Report, 2, E_UNEXPECTED, u"Unexpected exception."},
        GuardCase{"ReportSuccess", GuardMode::Report, 3, S_FALSE, nullptr},
        GuardCase{"ScanTelo", GuardMode::Scan, 0, E_FAIL, u"The job model failed."},
        GuardCase{"ScanHresult", GuardMode::Scan, 1, E_POINTER, nullptr},
        GuardCase{"ScanOther", GuardMode::Scan, 2, E_FAIL, nullptr},
        GuardCase{"PublishHresult", GuardMode::Publish, 1, S_OK, u"Unknown Error"},
        GuardCase{"PublishOther", GuardMode::Publish, 2, S_OK, u"Unexpected exception."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrorReporting, HresultErrorCarriesTheFailingObjectsDescription) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    std::u16string refused = u"The host refused.";
    create->SetDescription(KrySysText(refused.data()));
    IErrorInfo* info = nullptr;
    // The query adds a reference of its own, so the creating interface can be released while info
    // stays valid until after the guarded call.
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    create->Release();
    // Same kind of exception as case 1 of the table, but with an error object attached: its
    // description replaces "Unknown Error".
    HRESULT hr = RunGuarded(kUnregistered, [&]() -> HRESULT { throw CHResultError(E_ACCESSDENIED, IID_IUnknown, info); });
    info->Release();
    EXPECT_EQ(hr, E_ACCESSDENIED);
    EXPECT_EQ(TakeErrorInfo().description, u"The host refused.");
}

// 250 characters are cut to 199 without an error, and a copy carries the same shortened text.
TEST(TeloException, MessageIsCutTo199) {
    std::u16string longText(250, u'x');
    CTELOException e(longText);
    EXPECT_EQ(e.Message().size(), 199u);
    CTELOException copy = e;
    EXPECT_EQ(copy.Message(), std::u16string(199, u'x'));
}

}  // namespace
