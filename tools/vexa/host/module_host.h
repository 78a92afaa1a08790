#pragma once
// How vexa reaches the module, as the farm-office application does: the driver key in
// the registry store names the descriptions object's ProgID, creation by ProgID loads
// the module through its InprocServer32 entry, and the descriptions object creates the
// driver and the publisher. Registration runs the module file's own entry points.
// vexa also registers its own classes (the property object and the unit-of-measure
// component) under the ProgIDs the module creates them by.

#include <string>

#include "host/com_ptr.h"
#include "host/module_interfaces.h"

namespace vexa {

// The module file next to vexa (its build puts them side by side).
std::string DefaultModulePath();

// What an installed vexa brings along: the module in its folder under the library folder
// and the bundled attribute map's folder under share/. Each is empty when vexa does not
// run from an installation that holds it (a build tree, Windows).
std::string InstalledModulePath();
std::string InstalledConfigurationPath();

// Runs DllRegisterServer or DllUnregisterServer of the module file; raises Failure.
void RunRegistration(const std::string& modulePath, bool unregister);

// What the registry store says about the module.
struct ModuleRegistration {
    std::string registryPath;
    std::string progId;      // empty when the driver key is missing
    std::string modulePath;  // InprocServer32 of the descriptions class; empty when missing
};
ModuleRegistration ReadRegistration();

// The folder of the attribute map (HKLM\Software\KRY\QELD ConfigurationPath); empty
// when not set.
std::string ConfigurationPath();
void SetConfigurationPath(const std::string& folder);

// Writes the host's own ProgIDs into the registry store (once) and registers vexa's
// class objects in this process.
void RegisterHostClasses(bool writeRegistry);

// The module, loaded through the registry: its descriptions collection.
class ModuleHost {
public:
    // Fails when the module is not registered or cannot be loaded.
    ModuleHost();
    CComRef<IqeQELD> CreateDriver();
    CComRef<IqePublisher> CreatePublisher();
    std::string Language();
    std::string Version();
    const ModuleRegistration& Registration() const { return registration_; }

private:
    ModuleRegistration registration_;
    CComRef<IqeQELDDescriptions2> descriptions_;
};

// The description of a failed call in words: the thread's error information when there
// is one, else what the result code means ("the module gave no reason" for a bare
// failure). The code itself ("error 0x80004005") follows only with --verbose.
std::string DescribeFailure(HRESULT hr);
// " (error 0x80004005)" with --verbose, else nothing.
std::string ResultNumber(HRESULT hr);
std::string HexResult(HRESULT hr);
// The description of the thread's error information (taken and cleared); empty when none.
std::string ErrorInfoText();

}  // namespace vexa
