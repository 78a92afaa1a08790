#pragma once
// The test process's thread enters a single-threaded apartment before main, as a host
// application's main thread does, and stays in it until the process ends. The
// stand-in platform on Linux needs no apartment.

#include "platform/platform.h"

namespace testsupport {

#ifdef _WIN32
inline const HRESULT comApartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#endif

}  // namespace testsupport
