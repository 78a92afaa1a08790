#pragma once
// The host's import target: the catalog (nodes, operators, machines), machine
// elements and channels, tasks with their data, timing, totals, properties and
// records. Every call the module makes goes into the store, inside the batch's
// transaction; records go through the record stream, which writes each one whole once
// the module ended it.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "tools/vexa/base/console.h"
#include "tools/vexa/host/com_base.h"
#include "tools/vexa/store/record_stream.h"
#include "tools/vexa/store/store_engine.h"

namespace vexa {

struct ImportSession {
    StoreEngine* store = nullptr;
    std::int64_t batch = 0;
    RecordStream* stream = nullptr;
    // The datalogs (the store's ids) the tasks of the scan came from, by task key, in the
    // order they are imported: tasks of datalogs of the same name on two media share a key.
    std::map<std::u16string, std::deque<std::int64_t>> datalogOf;
    // The units of the module's accumulator totals, by the name it gives them as a task
    // property (from the attribute map the datalogs are decoded with).
    std::map<std::u16string, PropertyUnit> propertyUnits;
    std::int64_t tasks = 0;
    std::int64_t records = 0;
    // The first failure of a host call (a store error), for the final message.
    std::string hostError;
    // Whether a host call failed for another importer at work on the store (the batch
    // can be run again).
    bool conflict = false;
};

// Whether a machine key is one the module makes for a task of an import
// ("SensorMachine" and the task's number in the import).
bool IsSensorMachineKey(std::u16string_view key);

// A new import target over the session; it also answers IqeTaskTypeList.
CComRef<IUnknown> MakeImportTarget(ImportSession& session);

// Turns a Failure out of a host method into E_FAIL with the thread's error information
// describing it (and remembers it in the session).
HRESULT HostFailure(ImportSession* session, const IID& iid, const Failure& failure);

// Runs a host method's body: a Failure becomes E_FAIL with the thread's error
// information describing it (and is remembered in the session). A template, so that
// the record calls, millions an import, cost no allocation of a function object.
// The body may use the store: first the record stream's sinks, which may write on a
// thread of their own, are let finish what came before (a failure of theirs is then
// this call's). Only the record calls, which hand rows to the stream and touch nothing
// else, pass settle false.
template <class Body>
HRESULT HostCall(ImportSession* session, const IID& iid, Body&& body, bool settle = true) {
    try {
        if (settle && session && session->stream) session->stream->Settle();
        return body();
    } catch (const StoreConflict& f) {
        if (session) session->conflict = true;
        return HostFailure(session, iid, f);
    } catch (const Failure& f) {
        return HostFailure(session, iid, f);
    }
}

}  // namespace vexa
