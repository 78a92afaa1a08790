#pragma once
// The module's class table: the descriptions collection and the driver, in this
// order. Their class objects are created once, on first request.

#include "platform/platform.h"

// DllGetClassObject's work: the class object of a class in the table, asked for iid;
// CLASS_E_CLASSNOTAVAILABLE for any other CLSID (the publisher's among them).
HRESULT GetModuleClassObject(REFCLSID clsid, REFIID iid, void** out);
