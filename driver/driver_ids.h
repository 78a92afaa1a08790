#pragma once
// Identifiers of the driver's creatable class.

#include "platform/platform.h"

// The driver (creatable, plain or aggregated). Errors of the driver and of the task
// imports it runs are reported under this class.
inline constexpr CLSID CLSID_KRYDriver = KryGuid("809baa7f-6dc7-4d78-baca-3c86eeb3f1aa");
