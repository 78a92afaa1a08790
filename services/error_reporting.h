#pragma once
// Error reporting for host-facing methods: every failure inside a method becomes an
// HRESULT plus the thread's error information, which is how the host learns why a
// call failed.

#include "host/hresult_error.h"
#include "platform/platform.h"
#include "xml/telo_exception.h"

#include <exception>
#include <string>
#include <utility>

// Builds error information (no GUID, the ProgID registered for the class as source,
// the message as description), installs it for the calling thread and returns the
// HRESULT to hand back: the one given, or DISP_E_EXCEPTION when that is 0.
HRESULT ReportError(const OLECHAR* message, REFCLSID clsid, HRESULT hr);
HRESULT ReportError(const std::u16string& message, REFCLSID clsid, HRESULT hr);

// What a guarded method does with the error it caught.
enum class GuardMode {
    // Every kind is reported; the method returns the reported HRESULT.
    Report,
    // A medium scan: a job-model exception is reported and gives E_FAIL; an HRESULT
    // error gives its HRESULT and anything else E_FAIL, both without error information.
    Scan,
    // A publish call: the error is reported but the method itself returns S_OK; the
    // caller learns the outcome through its success flag and the error information.
    Publish,
};

namespace guard_detail {
HRESULT HandleCurrentException(REFCLSID clsid, GuardMode mode) noexcept;
}

// The one guard of host-facing methods. The body returns its HRESULT on success
// (S_OK or S_FALSE) and raises on failure; the caught exception becomes the result:
//   the job model's exception  -> ReportError(its message, clsid, E_FAIL)
//   an HRESULT error           -> ReportError(its description or "Unknown Error", clsid, its HRESULT)
//   anything else              -> ReportError("Unexpected exception.", clsid, E_UNEXPECTED)
template <typename Body>
HRESULT RunGuarded(REFCLSID clsid, Body&& body, GuardMode mode = GuardMode::Report) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return guard_detail::HandleCurrentException(clsid, mode);
    }
}
