#pragma once
// What registration writes for each creatable class of the module.

#include "module/registrar.h"
#include "services/type_info_lookup.h"

#include <vector>

// The descriptions collection, with the key through which the host finds the module.
const std::vector<RegistryScript>& DescriptionsRegistryScript();
// The driver.
const std::vector<RegistryScript>& DriverRegistryScript();
// The module's type library, version 1.0, locale 0409, in the module's own file.
const std::vector<RegistryScript>& TypeLibraryRegistryScript();
