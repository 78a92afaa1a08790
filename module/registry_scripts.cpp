/*
 * Describes, as data, the keys that the registrar writes and removes. ClassScript builds the part
 * common to both creatable classes, and the public functions add names, identifiers and, for the
 * descriptions collection, the host's entry. Each script is a function-local static built on first
 * call, so other static initialisers may take references to it whatever the order of
 * initialisation.
 */
#include "module/registry_scripts.h"

namespace {

using Key = RegistryScriptKey;

// Links two scripts: it is the TypeLib value of each class and the key name in
// TypeLibraryRegistryScript, so the two must stay equal.
constexpr char16_t kTypeLib[] = u"{28E52A4E-30ED-418F-8ABA-3B941D888BA7}";

// A class's keys under HKCR: its two ProgIDs and its CLSID key, replaced whole.
std::vector<RegistryScript> ClassScript(const char16_t* friendlyName, const char16_t* clsid,
                                        const char16_t* progId, const char16_t* versionIndependentProgId) {
    // Replacing the whole key drops values left by an earlier registration. Programmable has no
    // values; its presence alone is the information.
    Key classKey{clsid, Key::ReplaceWhole, {{u"", friendlyName}},
                 {
                     Key{u"ProgID", Key::Normal, {{u"", progId}}, {}},
                     Key{u"VersionIndependentProgID", Key::Normal, {{u"", versionIndependentProgId}}, {}},
                     Key{u"Programmable", Key::ReplaceWhole, {}, {}},
                     Key{u"InprocServer32", Key::Normal, {{u"", u"%MODULE%"}, {u"ThreadingModel", u"Apartment"}}, {}},
                     Key{u"TypeLib", Key::Normal, {{u"", kTypeLib}}, {}},
                 }};
    // HKCR\CLSID is shared by all classes on the system, hence Keep: only classKey below it may
    // go. CurVer leads from the version-independent ProgID to the versioned one.
    return {RegistryScript{
        HKEY_CLASSES_ROOT,
        {
            Key{progId, Key::Normal, {{u"", friendlyName}}, {Key{u"CLSID", Key::Normal, {{u"", clsid}}, {}}}},
            Key{versionIndependentProgId,
                Key::Normal,
                {{u"", friendlyName}},
                {Key{u"CLSID", Key::Normal, {{u"", clsid}}, {}}, Key{u"CurVer", Key::Normal, {{u"", progId}}, {}}}},
            Key{u"CLSID", Key::Keep, {}, {classKey}},
        }}};
}

}  // namespace

const std::vector<RegistryScript>& DescriptionsRegistryScript() {
    static const std::vector<RegistryScript> script = [] {
        std::vector<RegistryScript> s =
            ClassScript(u"Harvix III Descriptions", u"{14915DE8-DF7C-475d-9584-81B7E0318AEA}",
                        u"kryQEL1.QELDescriptions.1", u"kryQEL1.QELDescriptions");
        // The host finds its drivers under its own key, which the module never deletes.
        Key driver{u"KRYQEL1", Key::Normal, {{u"ProgID", u"kryQEL1.QELDescriptions"}}, {}};
        // Nested from the inside out, these keys give HKLM\Software\QELM\Drivers\KRYQEL1, whose
        // ProgID value leads to the class. They come after the class's own keys, so the host's
        // entry is written last.
        Key drivers{u"Drivers", Key::Keep, {}, {driver}};
        Key host{u"QELM", Key::Keep, {}, {drivers}};
        s.push_back(RegistryScript{HKEY_LOCAL_MACHINE, {Key{u"Software", Key::Keep, {}, {host}}}});
        return s;
    }();
    return script;
}

const std::vector<RegistryScript>& DriverRegistryScript() {
    static const std::vector<RegistryScript> script =
        ClassScript(u"Harvix III QEL Driver", u"{809BAA7F-6DC7-4d78-BACA-3C86EEB3F1AA}", u"kryQEL1.kryDriver.1",
                    u"kryQEL1.kryDriver");
    return script;
}

const std::vector<RegistryScript>& TypeLibraryRegistryScript() {
    // The path must match what LoadRegTypeLib builds: version and locale are hexadecimal without
    // leading zeros, hence "409" and not "0409".
    static const std::vector<RegistryScript> script = {RegistryScript{
        HKEY_CLASSES_ROOT,
        {Key{u"TypeLib",
             Key::Keep,
             {},
             {Key{kTypeLib,
                  Key::Normal,
                  {},
                  {Key{u"1.0",
                       Key::Normal,
                       {{u"", u"OMT Harvix III QEL 1.0 Type Library"}},
                       {
                           Key{u"409", Key::Normal, {}, {Key{KRY_TYPELIB_PLATFORM, Key::Normal, {{u"", u"%MODULE%"}}, {}}}},
                           Key{u"FLAGS", Key::Normal, {{u"", u"0"}}, {}},
                       }}}}}}}}};
    return script;
}
