/*
 * Turns failures into an HRESULT plus error information for the calling thread. RunGuarded calls
 * HandleCurrentException from its catch block; that rethrows the pending exception to sort it by
 * type and passes text and code on to ReportError. The mode decides whether the error is reported
 * and which code goes back.
 */
#include "services/error_reporting.h"

namespace {
constexpr char16_t kUnknownError[] = u"Unknown Error";
constexpr char16_t kUnexpectedException[] = u"Unexpected exception.";
}  // namespace

HRESULT ReportError(const OLECHAR* message, REFCLSID clsid, HRESULT hr) {
    if (!message) message = KrySysText(kUnknownError);
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create)) && create) {
        create->SetGUID(GUID_NULL);
        LPOLESTR progId = nullptr;
        if (SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId) {
            create->SetSource(progId);
        }
        // Also reached when the lookup failed: progId is then null, which CoTaskMemFree ignores.
        CoTaskMemFree(progId);
        create->SetDescription(const_cast<LPOLESTR>(message));
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
            SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    }
    // Zero would read as success to the caller, so it becomes DISP_E_EXCEPTION. Other codes pass
    // through unchanged, even when no error information could be created.
    return hr == 0 ? DISP_E_EXCEPTION : hr;
}

HRESULT ReportError(const std::u16string& message, REFCLSID clsid, HRESULT hr) {
    return ReportError(KrySysText(message.c_str()), clsid, hr);
}

namespace guard_detail {

HRESULT HandleCurrentException(REFCLSID clsid, GuardMode mode) noexcept {
    try {
        try {
            // Needs an exception that is being handled; without one, this would end the program
            // through std::terminate.
            throw;
        } catch (const CTELOException& e) {
            std::u16string text(e.Message());
            HRESULT hr = ReportError(text, clsid, E_FAIL);
            return mode == GuardMode::Publish ? S_OK : hr;
        } catch (const CHResultError& e) {
            if (mode == GuardMode::Scan) return e.Error();
            std::u16string text = e.Description();
            HRESULT hr = ReportError(text.empty() ? kUnknownError : text.c_str(), clsid, e.Error());
            return mode == GuardMode::Publish ? S_OK : hr;
        } catch (...) {
            if (mode == GuardMode::Scan) return E_FAIL;
            HRESULT hr = ReportError(kUnexpectedException, clsid, E_UNEXPECTED);
            return mode == GuardMode::Publish ? S_OK : hr;
        }
    } catch (...) {
        // Reporting itself failed (out of memory while building the message).
        return mode == GuardMode::Publish ? S_OK : E_UNEXPECTED;
    }
}

}  // namespace guard_detail
