#pragma once
// What registration writes for each creatable class of the module.

#include "module/registrar.h"

#include <vector>

// The descriptions collection, with the key through which the host finds the module.
const std::vector<RegistryScript>& DescriptionsRegistryScript();
// The driver.
const std::vector<RegistryScript>& DriverRegistryScript();
