#pragma once
// The descriptions collection: the module's entry point for the host. It lists what
// the module offers (the driver and the publisher, each with a localized name and
// description) and creates them.

#include "host/module_interfaces.h"
#include "platform/platform.h"

inline constexpr CLSID CLSID_QELDescriptions = KryGuid("14915de8-df7c-475d-9584-81b7e0318aea");

// Creates the collection, plainly or as the inner object of an aggregate (with an
// outer unknown only IID_IUnknown may be asked for), and builds its list.
HRESULT CreateQELDescriptions(IUnknown* outer, REFIID iid, void** out);
