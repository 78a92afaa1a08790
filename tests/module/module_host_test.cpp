// The module as a host meets it: through the registry and the module's exported
// entry points only, as the farm-office application does.

#include "host/com_ptr.h"
#include "host/com_values.h"
#include "host/module_interfaces.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/support/com_apartment.h"
#include "tests/support/com_classes.h"
#include "tests/support/language_module.h"
#include "tests/support/test_registry.h"

namespace {

using Entry = HRESULT(STDMETHODCALLTYPE*)();
using GetClassObject = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, void**);

// Class ids for asking the module directly for class objects. It offers them for the collection
// and the driver; for the publisher it reports that the class is not available, and publishers are
// made through the collection.
constexpr CLSID kDescriptionsClsid = KryGuid("14915de8-df7c-475d-9584-81b7e0318aea");
constexpr CLSID kDriverClsid = KryGuid("809baa7f-6dc7-4d78-baca-3c86eeb3f1aa");
constexpr CLSID kPublisherClsid = KryGuid("8689c66f-e791-46c2-bcb5-d8987606c4ec");

// Turns each byte into one code unit without decoding, so it is meant for ASCII text.
std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// F has to match the exported function exactly, since the casts check nothing. A missing export
// stays a null pointer, which SetUp tests before the first call.
template <class F>
F Proc(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Gives an empty string for a missing key, a missing value or a text too long for the buffer, so
// the caller cannot tell these from a value that is empty.
std::u16string ReadValue(HKEY root, const std::u16string& key, const std::u16string& name) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, KrySysText(key.c_str()), 0, KEY_READ, &h) != ERROR_SUCCESS) return {};
    char16_t buffer[512];
    // The size is counted in bytes, not characters: the buffer's capacity goes in and the length
    // of the data comes out.
    DWORD size = sizeof buffer, type = 0;
    LSTATUS s = RegQueryValueExW(h, KrySysText(name.c_str()), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(h);
    return s == ERROR_SUCCESS ? std::u16string(buffer) : std::u16string();
}

// Takes over the string: it is copied first and then freed, so the caller must not use or free it
// again.
std::u16string Text(BSTR b) {
    std::u16string t(KryBstrView(b));
    SysFreeString(b);
    return t;
}

// Calls any getter that returns a BSTR and releases the result through Text. Object and method
// have separate template types, so a getter inherited from a base interface works too.
template <class I, class F>
std::u16string GetText(I* object, F method) {
    BSTR b = nullptr;
    EXPECT_EQ((object->*method)(&b), S_OK);
    return Text(b);
}

struct ErrorText {
    std::u16string source, description;
};
// GetErrorInfo hands over the thread's error object and clears it. This has to be called straight
// after the failing call, and a second call finds nothing and returns empty texts.
ErrorText TakeError() {
    IErrorInfo* info = nullptr;
    ErrorText e;
    if (GetErrorInfo(0, &info) != S_OK || !info) return e;
    BSTR s = nullptr, d = nullptr;
    info->GetSource(&s);
    info->GetDescription(&d);
    e.source = Text(s);
    e.description = Text(d);
    // The reference came with GetErrorInfo and belongs to this function.
    info->Release();
    return e;
}

// Loads and registers the module afresh for each test, in a registry of the test's own. The tests
// reach the module only through that registry, its exported functions and the interfaces they
// return.
class ModuleHost : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        // Has to be in place before the module registers itself, or the entries would go into the
        // real registry.
        testRegistry = std::make_unique<testsupport::ScopedTestRegistry>(std::filesystem::path());
#else
        // The process id in the name keeps test programs that run at the same time from sharing a
        // file.
        registry = (std::filesystem::temp_directory_path() / ("kry-module-host-" + std::to_string(getpid()) + ".reg"))
                       .string();
        // Process ids are reused, so a file left by an earlier run could otherwise bring in old
        // entries.
        std::filesystem::remove(registry);
        // Set before the module is loaded and registered, so that its entries go into this file.
        setenv("KRYQEL_REGISTRY", registry.c_str(), 1);
#endif
        module = LoadLibraryW(KrySysText(Utf16(KRY_MODULE_PATH).c_str()));
        ASSERT_NE(module, nullptr);
        registerServer = Proc<Entry>(module, "DllRegisterServer");
        unregisterServer = Proc<Entry>(module, "DllUnregisterServer");
        canUnloadNow = Proc<Entry>(module, "DllCanUnloadNow");
        getClassObject = Proc<GetClassObject>(module, "DllGetClassObject");
        // A failed ASSERT in SetUp skips the test body, so no test calls through a null pointer.
        ASSERT_TRUE(registerServer && unregisterServer && canUnloadNow && getClassObject);
        ASSERT_EQ(registerServer(), S_OK);
#ifdef _WIN32
        // The component runtime finds the collection's class itself: what the module
        // registered in the test registry goes where the runtime reads it, too.
        const std::vector<std::u16string> keys = {u"kryQEL1.QELDescriptions", u"kryQEL1.QELDescriptions.1",
                                                  u"CLSID\\" + KryGuidToString(kDescriptionsClsid)};
        std::vector<testsupport::ComClassValue> values;
        for (const std::u16string& key : keys) testsupport::CollectTextValues(HKEY_CLASSES_ROOT, key, values);
        ASSERT_FALSE(values.empty());
        classes = std::make_unique<testsupport::SharedComClasses>(std::move(values), keys);
        ASSERT_EQ(classes->Error(), "");
#endif
    }
    void TearDown() override {
        // The code of the COM objects lies in the module, so a test must have released them all
        // before this point.
        FreeLibrary(module);
#ifdef _WIN32
        // The class entries go before the test registry they were copied from.
        classes.reset();
        testRegistry.reset();
#else
        std::filesystem::remove(registry);
#endif
    }

    // The host's road: the driver key's ProgID, then the collection by that ProgID.
    CComRef<IqeQELDDescriptions> CreateCollection() {
        // Reads the ProgID that registration left under the driver key, so the class id is never
        // given directly.
        std::u16string progId = ReadValue(HKEY_LOCAL_MACHINE, u"Software\\QELM\\Drivers\\KRYQEL1", u"ProgID");
        EXPECT_EQ(progId, u"kryQEL1.QELDescriptions");
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(KrySysText(progId.c_str()), &clsid), S_OK);
        CComRef<IqeQELDDescriptions> collection;
        // The checks here do not stop the helper, so it may return an empty reference; each caller
        // tests it before use.
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, KryIidOf<IqeQELDDescriptions>(), collection.OutVoid()),
                  S_OK);
        return collection;
    }

#ifdef _WIN32
    std::unique_ptr<testsupport::ScopedTestRegistry> testRegistry;
    std::unique_ptr<testsupport::SharedComClasses> classes;
#else
    std::string registry;
#endif
    HMODULE module = nullptr;
    Entry registerServer = nullptr, unregisterServer = nullptr, canUnloadNow = nullptr;
    GetClassObject getClassObject = nullptr;
};

TEST_F(ModuleHost, DiscoversEnumeratesAndCreatesThroughTheRegistry) {
    {
        // The inner block releases the remaining references at its end, so the last check can
        // expect the module to be free.
        CComRef<IqeQELDDescriptions> collection = CreateCollection();
        ASSERT_TRUE(collection);
        EXPECT_EQ(canUnloadNow(), S_FALSE);
        LONG count = 0;
        EXPECT_EQ(collection->get_Count(&count), S_OK);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(GetText(collection.Get(), &IqeQELDDescriptions::get_Name), u"OMT Vexa");
        EXPECT_EQ(GetText(collection.Get(), &IqeQELDDescriptions::get_Version), u"2.0.0.238");
        EXPECT_EQ(GetText(collection.Get(), &IqeQELDDescriptions::get_ProgID), u"kryQEL1.QELDescriptions");

        CComRef<IUnknown> unknown;
        ASSERT_EQ(collection->get__NewEnum(unknown.Out()), S_OK);
        CComRef<IEnumVARIANT> items;
        ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, items.OutVoid()), S_OK);
        VARIANT got[3];
        ULONG fetched = 0;
        // Asks for three where there are two: S_FALSE reports the shortfall, and fetched tells how
        // many places were filled.
        EXPECT_EQ(items->Next(3, got, &fetched), S_FALSE);
        ASSERT_EQ(fetched, 2u);
        const char16_t* kinds[] = {u"Driver", u"Publisher"};
        const char16_t* names[] = {u"Vexa Driver", u"OMT Vexa Publisher"};
        const char16_t* descriptions[] = {u"Reads data from Vexa log files.", u"Writes task data into Vexa format."};
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(got[i].vt, VT_DISPATCH);
            CComRef<IqeQELDDescription2> entry;
            ASSERT_EQ(got[i].pdispVal->QueryInterface(KryIidOf<IqeQELDDescription2>(), entry.OutVoid()), S_OK);
            EXPECT_EQ(GetText(entry.Get(), &IqeQELDDescription2::get_Kind), kinds[i]);
            EXPECT_EQ(GetText(entry.Get(), &IqeQELDDescription2::get_Name), names[i]);
            EXPECT_EQ(GetText(entry.Get(), &IqeQELDDescription2::get_Description), descriptions[i]);
            VARIANT flag;
            EXPECT_EQ(entry->get_IsDriver(&flag), S_OK);
            EXPECT_EQ(flag.vt, VT_BOOL);
            // VARIANT_TRUE is -1, not 1, so the flag is compared with the named constants.
            EXPECT_EQ(flag.boolVal, i == 0 ? VARIANT_TRUE : VARIANT_FALSE);
            // Next handed over a reference with each entry; clearing the VARIANT gives it back.
            VariantClear(&got[i]);
        }

        CComRef<IqeQELD> driver;
        // The driver is chosen here by position, counted from 1, and the publisher below by its
        // kind as text. CreateDriver and CreatePublisher belong to different interfaces of the
        // same collection.
        EXPECT_EQ(collection->CreateDriver(CVariant::Long(1).Get(), driver.Out()), S_OK);
        ASSERT_TRUE(driver);
        EXPECT_EQ(GetText(driver.Get(), &IqeQELD::get_Name), u"Vexa Driver");

        CComRef<IqeQELDDescriptions2> second;
        ASSERT_EQ(collection->QueryInterface(KryIidOf<IqeQELDDescriptions2>(), second.OutVoid()), S_OK);
        CComRef<IqePublisher> publisher;
        EXPECT_EQ(second->CreatePublisher(CVariant::Text(u"Publisher").Get(), publisher.Out()), S_OK);
        ASSERT_TRUE(publisher);
        EXPECT_EQ(GetText(publisher.Get(), &IqePublisher::get_Name), u"OMT Vexa Publisher");

        // The entries were released inside the loop, so after these calls the publisher is the
        // only object left. The S_FALSE that follows can come only from it.
        collection.Reset();
        second.Reset();
        items.Reset();
        unknown.Reset();
        driver.Reset();
        // The publisher made through the collection keeps the module in use.
        EXPECT_EQ(canUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(ModuleHost, LanguageFileStringsWithEnglishFallback) {
    // A test language beside the module, lacking the publisher's name (110).
    std::string file = KRY_MODULE_PATH;
    // Each line holds a number, a tab and a text. The checks below show their use: 100 names the
    // collection, 113 and 114 give the driver's name and description, and 111 the publisher's
    // description.
    const std::string strings = "100\tXT Vexa\n113\tXT Driver\n114\tXT reads logs\n111\tXT writes jobs\n";
#ifdef _WIN32
    file = file.substr(0, file.rfind('.')) + ".XT.dll";
    ASSERT_TRUE(testsupport::WriteLanguageModule(file, KRY_MODULE_PATH, strings));
#else
    // Puts the language tag before the extension, so "dir/m.so" becomes "dir/m.XT.so".
    file = file.substr(0, file.rfind('.')) + ".XT.so";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // module looks for it.
    std::ofstream(file) << strings;
#endif
    CComRef<IqeQELDDescriptions> collection = CreateCollection();
    ASSERT_TRUE(collection);
    CComRef<IqeQELDDescription> before;
    // Taken before the language changes, for the comparison further down.
    ASSERT_EQ(collection->get_Item(CVariant::Long(1).Get(), before.Out()), S_OK);

    CBstr tag(u"XT");
    EXPECT_EQ(collection->put_Language(tag.Get()), S_OK);
    EXPECT_EQ(GetText(collection.Get(), &IqeQELDDescriptions::get_Language), u"XT");
    EXPECT_EQ(GetText(collection.Get(), &IqeQELDDescriptions::get_Name), u"XT Vexa");
    CComRef<IqeQELDDescription> driver, publisher;
    ASSERT_EQ(collection->get_Item(CVariant::Text(u"Driver").Get(), driver.Out()), S_OK);
    ASSERT_EQ(collection->get_Item(CVariant::Text(u"Publisher").Get(), publisher.Out()), S_OK);
    EXPECT_EQ(GetText(driver.Get(), &IqeQELDDescription::get_Name), u"XT Driver");
    EXPECT_EQ(GetText(driver.Get(), &IqeQELDDescription::get_Description), u"XT reads logs");
    // Number 110 is not in the test language, so only this text comes from the English set; the
    // description beside it is translated.
    EXPECT_EQ(GetText(publisher.Get(), &IqeQELDDescription::get_Name), u"OMT Vexa Publisher");
    EXPECT_EQ(GetText(publisher.Get(), &IqeQELDDescription::get_Description), u"XT writes jobs");
    // An entry fetched before the switch keeps its texts.
    EXPECT_EQ(GetText(before.Get(), &IqeQELDDescription::get_Name), u"Vexa Driver");

    CBstr missing(u"QQ");
    // S_FALSE is a success code: the tag has no file, yet the call still changes the texts. The
    // name goes back to English and does not stay at "XT Vexa".
    EXPECT_EQ(collection->put_Language(missing.Get()), S_FALSE);
    EXPECT_EQ(GetText(collection.Get(), &IqeQELDDescriptions::get_Name), u"OMT Vexa");
    CBstr english(u"EN");
    EXPECT_EQ(collection->put_Language(english.Get()), S_OK);
    std::filesystem::remove(file);
}

TEST_F(ModuleHost, ItemsByKindAndPosition) {
    CComRef<IqeQELDDescriptions> collection = CreateCollection();
    ASSERT_TRUE(collection);
    struct Case {
        CVariant index;
        HRESULT result;
        const char16_t* kind;  // null: no entry
    };
    // Positions start at 1, so 0 is refused. The position just past the end, 3, succeeds but gives
    // no entry. Kinds are compared with their case, so "publisher" is not found.
    Case cases[] = {
        {CVariant::Long(1), S_OK, u"Driver"},
        {CVariant::Long(2), S_OK, u"Publisher"},
        {CVariant::Long(3), S_OK, nullptr},
        {CVariant::Long(0), E_INVALIDARG, nullptr},
        {CVariant::Text(u"Publisher"), S_OK, u"Publisher"},
        {CVariant::Text(u"publisher"), E_INVALIDARG, nullptr},
    };
    for (Case& c : cases) {
        CComRef<IqeQELDDescription> entry;
        EXPECT_EQ(collection->get_Item(c.index.Get(), entry.Out()), c.result);
        if (c.kind) {
            ASSERT_TRUE(entry);
            EXPECT_EQ(GetText(entry.Get(), &IqeQELDDescription::get_Kind), c.kind);
        } else {
            EXPECT_FALSE(entry);
        }
        // Only the E_INVALIDARG rows get here. Position 3 returns S_OK and so has no error text to
        // check.
        if (FAILED(c.result)) {
            ErrorText e = TakeError();
            EXPECT_EQ(e.source, u"kryQEL1.QELDescriptions.1");
            EXPECT_EQ(e.description, u"Unknown Error");
        }
    }

    CComRef<IqeQELDDescriptions2> second;
    ASSERT_EQ(collection->QueryInterface(KryIidOf<IqeQELDDescriptions2>(), second.OutVoid()), S_OK);
    CComRef<IqeQELDDescription2> past;
    // The newer method differs from get_Item here: the same position 3 is now an error and sets an
    // error text.
    EXPECT_EQ(second->get_Item2(CVariant::Long(3).Get(), past.Out()), E_POINTER);
    EXPECT_EQ(TakeError().description, u"Unknown Error");
    CComRef<IqeQELD> noDriver;
    // Position 2 is the publisher. Asking for the wrong kind is no error but gives S_FALSE and no
    // object; the publisher call below shows the same for position 1.
    EXPECT_EQ(collection->CreateDriver(CVariant::Long(2).Get(), noDriver.Out()), S_FALSE);
    EXPECT_FALSE(noDriver);
    CComRef<IqePublisher> noPublisher;
    EXPECT_EQ(second->CreatePublisher(CVariant::Long(1).Get(), noPublisher.Out()), S_FALSE);
    EXPECT_FALSE(noPublisher);
}

TEST_F(ModuleHost, EnumeratorAndDispatch) {
    CComRef<IqeQELDDescriptions> collection = CreateCollection();
    ASSERT_TRUE(collection);
    CComRef<IDispatch> dispatch;
    ASSERT_EQ(collection->QueryInterface(IID_IDispatch, dispatch.OutVoid()), S_OK);
    DISPPARAMS none{};
    CVariant result;
    // DISPID_NEWENUM is the standard id by which automation clients get the enumerator for a "for
    // each" loop.
    ASSERT_EQ(dispatch->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.Out(), nullptr, nullptr),
              S_OK);
    ASSERT_EQ(result.Get().vt, VT_UNKNOWN);
    // Calls by another id are not offered through Invoke; clients use the interface methods
    // instead.
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), E_NOTIMPL);
    CComRef<IEnumVARIANT> items;
    ASSERT_EQ(result.Get().punkVal->QueryInterface(IID_IEnumVARIANT, items.OutVoid()), S_OK);

    // The enumerator keeps the collection alive on its own.
    collection.Reset();
    // With both references gone, only the enumerator is still held, through result and items.
    dispatch.Reset();
    VARIANT one;
    EXPECT_EQ(items->Next(2, &one, nullptr), E_POINTER);  // a count pointer is needed for more than one
    // Moves past the driver, so the clone made next starts at the publisher.
    EXPECT_EQ(items->Skip(1), S_OK);
    CComRef<IEnumVARIANT> clone;
    ASSERT_EQ(items->Clone(clone.Out()), S_OK);
    // For a single item the count pointer may be null.
    EXPECT_EQ(clone->Next(1, &one, nullptr), S_OK);
    CComRef<IqeQELDDescription> entry;
    ASSERT_EQ(one.pdispVal->QueryInterface(KryIidOf<IqeQELDDescription>(), entry.OutVoid()), S_OK);
    EXPECT_EQ(GetText(entry.Get(), &IqeQELDDescription::get_Kind), u"Publisher");
    // Next writes over the VARIANT without releasing what it held, so it has to be cleared before
    // it is used again.
    VariantClear(&one);
    EXPECT_EQ(clone->Next(1, &one, nullptr), S_FALSE);
    // The clone's reads did not move the original, which still stands at the publisher. Only one
    // entry is left, so skipping two falls short.
    EXPECT_EQ(items->Skip(2), S_FALSE);
    EXPECT_EQ(items->Reset(), S_OK);
    EXPECT_EQ(items->Next(1, &one, nullptr), S_OK);
    VariantClear(&one);
}

TEST_F(ModuleHost, ClassObjects) {
    CComRef<IClassFactory> factory;
    EXPECT_EQ(getClassObject(kPublisherClsid, IID_IClassFactory, factory.OutVoid()), CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(getClassObject(kDescriptionsClsid, IID_IClassFactory, factory.OutVoid()), S_OK);
    CComRef<IClassFactory> again;
    ASSERT_EQ(getClassObject(kDescriptionsClsid, IID_IClassFactory, again.OutVoid()), S_OK);
    EXPECT_EQ(factory.Get(), again.Get());  // created once

    // Aggregation: only the inner unknown may be asked for.
    struct Outer final : IUnknown {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
    } outer;
    CComRef<IUnknown> inner;
    // With an outer object the factory accepts only IID_IUnknown, because the outer object has to
    // hold the inner unknown to control its lifetime.
    EXPECT_EQ(factory->CreateInstance(&outer, KryIidOf<IqeQELDDescriptions>(), inner.OutVoid()), CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(inner);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, inner.OutVoid()), S_OK);
    CComRef<IqeQELDDescriptions> viaInner;
    ASSERT_EQ(inner->QueryInterface(KryIidOf<IqeQELDDescriptions>(), viaInner.OutVoid()), S_OK);
    LONG count = 0;
    EXPECT_EQ(viaInner->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    viaInner.Detach();  // its references belong to the outer object, which does not count
    // The inner unknown keeps the real count, so this release ends the aggregated object. It has
    // to happen before the module is asked below whether it can unload.
    inner.Reset();

    CComRef<IClassFactory> driverFactory;
    ASSERT_EQ(getClassObject(kDriverClsid, IID_IClassFactory, driverFactory.OutVoid()), S_OK);
    CComRef<IqeQELD> driver;
    ASSERT_EQ(driverFactory->CreateInstance(nullptr, KryIidOf<IqeQELD>(), driver.OutVoid()), S_OK);
    driver.Reset();

    // Three references to class objects are still held here, and the answer is still S_OK: class
    // objects alone do not keep the module in use.
    EXPECT_EQ(canUnloadNow(), S_OK);
    // A lock keeps the module in use without any object, until the matching call with FALSE takes
    // it back.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(canUnloadNow(), S_OK);
}

}  // namespace
