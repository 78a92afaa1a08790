#pragma once
// The publisher: the object through which the host writes its task data for the
// console. The host sets a target folder and calls a publish method with its data
// set; the publisher writes JOBFILE.hx3 there (publisher/job_file.h) and reports
// through the success flag and, on failure, the thread's error information.
//
// It answers IUnknown (its IDispatch part), IDispatch (every method E_NOTIMPL),
// IqePublisher and ISupportErrorInfo (S_OK for IqePublisher only). It is made only
// through the descriptions collection; its class is not registered, so its error
// information carries no source.

#include "host/module_interfaces.h"
#include "platform/platform.h"

// The class identifier of ConsolePublisher in the module's type library.
inline constexpr CLSID kConsolePublisherClsid = KryGuid("8689c66f-e791-46c2-bcb5-d8987606c4ec");

// Makes a publisher and hands out its IqePublisher, holding the only reference.
// E_POINTER for a null out pointer, E_OUTOFMEMORY when it cannot be made.
HRESULT CreateConsolePublisher(IqePublisher** out);
