#pragma once
// Module-wide state every host-facing object shares from its construction: the lock
// count that tells whether the module may be unloaded, and the version text.

#include "platform/types.h"

#include <string>

// Every object of the module locks the module while it lives; LockServer does too.
void Lock();
void Unlock();
LONG GetLockCount();

// The product version as "%d.%d.%d.%d" (2.0.0.238).
std::u16string GetVersionText();

// Holds the module lock for the lifetime of the object it is a member of.
class CModuleLock {
public:
    CModuleLock() { Lock(); }
    CModuleLock(const CModuleLock&) { Lock(); }
    CModuleLock& operator=(const CModuleLock&) { return *this; }
    ~CModuleLock() { Unlock(); }
};
