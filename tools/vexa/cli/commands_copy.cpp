// vexa copy: the batches of one store into another (an office that worked offline in a
// GeoPackage pushes its season into the team's server store), task by task through the
// store's interface, so that the target merges the catalog by key and claims each task
// as an import does.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/cli/args.h"
#include "tools/vexa/cli/commands.h"
#include "tools/vexa/cli/stop_signals.h"
#include "tools/vexa/cli/store_name.h"
#include "tools/vexa/store/gpkg.h"
#include "tools/vexa/store/open_store.h"
#include "tools/vexa/store/record_stream.h"

namespace vexa {

namespace {

using Params = std::vector<std::optional<std::string>>;

// Ids are bound to Select as decimal text, since its parameters are optional strings.
std::optional<std::string> P(std::int64_t v) { return std::to_string(v); }
// Null gives 0, and so does text that does not begin with a number. Where null and 0 must be told
// apart, the caller tests the optional first, as Node does before it sets a level.
std::int64_t IntOf(const std::optional<std::string>& v) { return v ? std::strtoll(v->c_str(), nullptr, 10) : 0; }
// Null gives NaN, not 0. Callers that write totals put 0.0 in its place themselves, while the
// width of an element goes on as NaN.
double RealOf(const std::optional<std::string>& v) { return v ? std::strtod(v->c_str(), nullptr) : std::nan(""); }
// Null and empty text both come out as empty text, so the difference between them does not reach
// the target.
std::u16string U(const std::optional<std::string>& v) { return Utf16(v.value_or(std::string())); }

// A time kept in UTC as the console's DATE (days since 1899-12-30 on its own clock), as
// the module hands times to the import.
double ConsoleDate(double utcSeconds, double zoneHours) { return (utcSeconds + zoneHours * 3600.0) / 86400.0 + 25569.0; }

// One batch of the source written into the target, inside the target's transaction.
class BatchCopy {
public:
    // Holds references only, so both stores must outlive the copy. CmdCopy has begun the target's
    // transaction before it makes one of these.
    BatchCopy(StoreEngine& from, StoreEngine& to) : from_(from), to_(to) {}

    // The node of the source and its parents, found by key in the target or added there.
    std::optional<std::int64_t> Node(const std::optional<std::string>& sourceId) {
        // A null id is a task without farm or field, or a node without parent; this is where the
        // climb through the parents ends.
        if (!sourceId) return std::nullopt;
        // Keyed by the source's id. Tasks of one batch tend to name the same nodes, and the map
        // spares the lookups in both stores.
        auto known = nodes_.find(*sourceId);
        if (known != nodes_.end()) return known->second;
        auto rows = from_.Select("SELECT key, name, level, parent_id FROM node WHERE id = ?", {sourceId});
        // An id without a row counts as no node and does not stop the copy, unlike a missing
        // operator.
        if (rows.empty()) return std::nullopt;
        const auto& r = rows[0];
        std::int64_t id;
        // A node the target knows by key keeps its own name, level and parent; the source's
        // parents are then not looked at.
        if (auto found = to_.FindNode(U(r[0]))) {
            id = *found;
        } else {
            id = to_.AddNode(U(r[0]), U(r[1]));
            // A null level is left unset, because IntOf would turn it into level 0.
            if (r[2]) to_.SetNodeLevel(id, IntOf(r[2]));
            // The node goes in first and is linked afterwards. For a new field under a new farm,
            // the field is added, the inner call adds the farm and returns its id, and that id
            // becomes the field's parent. A null parent_id sets no parent.
            to_.SetNodeParent(id, Node(r[3]));
        }
        nodes_[*sourceId] = id;
        return id;
    }

    // Brings over the machine together with its elements and channels. Task calls this before it
    // writes records, because the lookup of the target's channels by key depends on the rows made
    // here.
    std::optional<std::int64_t> Machine(const std::optional<std::string>& sourceId) {
        if (!sourceId) return std::nullopt;
        auto known = machines_.find(*sourceId);
        if (known != machines_.end()) return known->second;
        auto rows = from_.Select("SELECT key, name, description, type, batch_id FROM machine WHERE id = ?", {sourceId});
        if (rows.empty()) return std::nullopt;
        const auto& r = rows[0];
        // A machine that carries a batch_id belongs to that batch, so it is not looked up by key:
        // a new one is added even if the target has the same key.
        const bool ofBatch = r[4].has_value();
        std::optional<std::int64_t> found = ofBatch ? std::nullopt : to_.FindMachine(U(r[0]));
        // The type is written only to a machine added here; one that was found keeps its own.
        const bool added = !found;
        const std::int64_t id = found ? *found : to_.AddMachine(U(r[0]), U(r[1]), U(r[2]), ofBatch);
        if (added && r[3]) to_.SetMachineType(id, U(r[3]));
        // From here on, a further task of the batch naming this machine returns at the map, so its
        // elements are walked once for each BatchCopy.
        machines_[*sourceId] = id;
        // Its elements and their channels; the totals of an element this copy added are
        // those of the source's.
        for (const auto& e : from_.Select("SELECT id, key, path, unit_code, per_unit_code, width, area, area_unit_ref, "
                                          "worked_area, worked_area_unit_ref FROM element WHERE machine_id = ? "
                                          "ORDER BY id",
                                          {sourceId})) {
            // Elements are checked for a machine that was found too, since it may have gained some
            // in the source. A found element stays as it is, but channels it lacks are still added
            // below.
            std::optional<std::int64_t> element = to_.FindElement(U(e[1]));
            if (!element) {
                // These are the target's machine id and the source's values. Null unit codes go in
                // as 0, a null width as NaN.
                element = to_.AddElement(id, U(e[1]), U(e[2]), IntOf(e[3]), IntOf(e[4]), RealOf(e[5]));
                // One total is enough to write the pair, and the missing one goes in as 0.0: an
                // area of 12.5 with a null worked area is stored as 12.5 and 0.0.
                if (e[6] || e[8])
                    to_.AddElementTotals(*element, e[6] ? RealOf(e[6]) : 0.0, IntOf(e[7]), e[8] ? RealOf(e[8]) : 0.0,
                                         IntOf(e[9]));
            }
            // The channels are selected by the source's element id, e[0], but added under the
            // target's element. The two ids come from different stores and must not be mixed.
            for (const auto& c : from_.Select("SELECT key, path, name, unit_code, per_unit_code FROM channel "
                                              "WHERE element_id = ? ORDER BY id",
                                              {e[0]}))
                if (!to_.FindChannel(U(c[0])))
                    to_.AddChannel(*element, U(c[0]), U(c[1]), U(c[2]), IntOf(c[3]), IntOf(c[4]));
        }
        return id;
    }

    // Keeps no map: a second task with the same operator finds by key the one added for the first.
    std::int64_t Operator(const std::optional<std::string>& sourceId) {
        auto rows = from_.Select("SELECT key, name, description FROM operator WHERE id = ?", {sourceId});
        // The next line reads rows[0], so this must not return.
        if (rows.empty()) Fail("store " + from_.Path() + ": a task names an operator that is not there");
        if (auto found = to_.FindOperator(U(rows[0][0]))) return *found;
        return to_.AddOperator(U(rows[0][0]), U(rows[0][1]), U(rows[0][2]));
    }

    // The task with its catalog entries, times, references, properties, totals and
    // records. The number of records.
    std::int64_t Task(std::int64_t batch, std::int64_t source) {
        // The indexes into r below follow this column order: 0 key, 1 name, 2 type, 3 farm, 4
        // field, 5 datalog, 6 zone, 7 and 8 area with its unit, 9 and 10 worked area with its
        // unit. A column put in the middle shifts them.
        auto rows = from_.Select("SELECT key, name, task_type, farm_id, field_id, datalog_id, time_zone_hours, area, "
                                 "area_unit_ref, worked_area, worked_area_unit_ref FROM task WHERE id = ?",
                                 {P(source)});
        if (rows.empty()) return 0;
        const auto r = rows[0];
        if (r[2]) {
            // Done for each task that names a type, with no lookup in the target first, so the
            // same type can be handed over several times in a batch.
            auto type = from_.Select("SELECT name, description FROM task_type WHERE key = ?", {r[2]});
            if (!type.empty()) to_.AddTaskType(U(r[2]), U(type[0][0]), U(type[0][1]));
        }
        // The machines and operators first, as the module adds them before the task.
        auto machines = from_.Select("SELECT machine_id FROM task_machine WHERE task_id = ? ORDER BY seq", {P(source)});
        // A machine that cannot be resolved stays in the list as null, so the sequence read by seq
        // keeps its length and order when it is attached to the task below.
        std::vector<std::optional<std::int64_t>> machineIds;
        for (const auto& m : machines) machineIds.push_back(Machine(m[0]));
        std::vector<std::int64_t> operatorIds;
        for (const auto& o : from_.Select("SELECT operator_id FROM task_operator WHERE task_id = ?", {P(source)}))
            operatorIds.push_back(Operator(o[0]));
        // Farm and field may be resolved in either order. If the field's parent is the farm,
        // whichever call comes first brings the farm in and the other takes it from the map or
        // finds it by key.
        const std::int64_t task = to_.AddTask(batch, U(r[0]), Node(r[3]), Node(r[4]), U(r[2]));
        if (r[1]) to_.SetTaskName(task, U(r[1]));
        if (r[5]) {
            // Several tasks may come from one datalog; the map makes them share one row in the
            // target instead of adding it once for each task.
            auto known = datalogs_.find(*r[5]);
            if (known == datalogs_.end()) {
                // If the datalog's row is missing, known stays at end() and the task is stored
                // without a datalog.
                auto d = from_.Select("SELECT name, size, content_hash FROM datalog WHERE id = ?", {r[5]});
                if (!d.empty())
                    known = datalogs_
                                .emplace(*r[5], to_.AddDatalog(batch, d[0][0].value_or(""),
                                                               static_cast<std::uint64_t>(IntOf(d[0][1])),
                                                               d[0][2].value_or("")))
                                .first;
            }
            if (known != datalogs_.end()) to_.SetTaskDatalog(task, known->second);
        }
        // Without a stored zone the times are converted with 0, but the zone itself is left unset,
        // so that an unknown zone is not recorded as UTC.
        const double zone = r[6] ? RealOf(r[6]) : 0.0;
        if (r[6]) to_.SetTaskTimeZone(task, zone);
        // Times that are not finite are dropped. For t = 86400 and a zone of 2 hours, ConsoleDate
        // gives (86400 + 7200) / 86400 + 25569 = 25570.0833.
        for (double t : from_.TaskTimes(source))
            if (std::isfinite(t)) to_.AddTaskTime(task, ConsoleDate(t, zone));
        // No sequence number is passed on: the order of these calls is all that carries it, hence
        // the ORDER BY.
        for (const auto& ref : from_.Select("SELECT key, value FROM task_reference WHERE task_id = ? ORDER BY seq",
                                            {P(source)}))
            to_.AddTaskReference(task, U(ref[0]), U(ref[1]));
        for (const TaskPropertyRow& p : from_.TaskPropertyRows(source))
            to_.AddTaskProperty(task, Utf16(p.name), Utf16(p.value), p.unit);
        for (const auto& m : machineIds) to_.AddTaskMachine(task, m);
        for (std::int64_t o : operatorIds) to_.AddTaskOperator(task, o);
        // As with the elements, one total is enough to write both, the missing one as 0.0; a task
        // with neither gets no totals.
        if (r[7] || r[9])
            to_.SetTaskTotals(task, r[7] ? RealOf(r[7]) : 0.0, IntOf(r[8]), r[9] ? RealOf(r[9]) : 0.0, IntOf(r[10]));

        // The records, through the target's own record writer, each value under the
        // target's column of its channel.
        RecordStream stream;
        // The order of calls on the stream is: attach, begin the task, announce its channels, then
        // Open, SetValue and End for each record, and Finish once at the end.
        to_.AttachTo(stream);
        stream.BeginTask(task, batch, r[0].value_or(""));
        // channels, units and columns run in parallel: index k means the same channel in all three
        // and in rec.values.
        std::vector<ChannelRow> channels;
        std::vector<std::string> units, columns;
        for (const TaskChannel& c : from_.TaskChannels(source)) {
            // Channel ids differ between the stores, so the way leads from the source's id to the
            // key and from the key to the target's row.
            auto key = from_.Select("SELECT key FROM channel WHERE id = ?", {P(c.id)});
            std::optional<ChannelRow> row = key.empty() ? std::nullopt : to_.FindChannel(U(key[0][0]));
            // Channels get into the target through Machine(), or were there before. One that is
            // neither would lose its values, so the copy stops here instead.
            if (!row) Fail("store " + to_.Path() + ": the channel " + c.name + " of a copied task was not made");
            channels.push_back(*row);
            units.push_back(c.unit);
            columns.push_back(c.column);
            stream.AddChannel(task, *row, c.unit);
        }
        // The columns are asked for in the order of the lists, which is what lets rec.values[k] be
        // matched with channels[k]. The call returns the number of records, which the command adds
        // up.
        const std::int64_t records = from_.ReadRecords(source, columns, [&](const StreamRecord& rec) {
            stream.Open(task, rec);
            // NaN stands for no value and is left out. With three channels and the values 4.2, NaN
            // and 7.0, the record gets the first and the third.
            for (std::size_t k = 0; k < channels.size(); ++k)
                if (!std::isnan(rec.values[k])) stream.SetValue(channels[k], units[k], rec.values[k]);
            stream.End();
        });
        // Comes after the last record and before the caller removes replaced tasks or commits.
        stream.Finish();
        return records;
    }

private:
    StoreEngine& from_;
    StoreEngine& to_;
    // Source id, as the text Select returned, to target id. The target ids hold only as long as
    // its transaction stands, which is why CmdCopy makes a new BatchCopy for each attempt.
    std::map<std::string, std::int64_t> nodes_, machines_, datalogs_;
};

// The start of a stored task on the console's clock, in seconds since 1970.
double ConsoleStart(const StoredTask& t) { return SecondsFromIso(t.startTime) + t.timeZoneHours * 3600.0; }
// A NaN from the parsed time passes through the sum, and the tests with isnan in CmdCopy rely on
// that.
double ConsoleEnd(const StoredTask& t) { return SecondsFromIso(t.endTime) + t.timeZoneHours * 3600.0; }

}  // namespace

// Reads the list of batches and task keys once, then takes each batch through its own transaction:
// compare with the target, claim, copy, remove what was replaced, commit. Batches committed before
// a failure or a stop stay in the target, and a second run skips their tasks as held already.
int CmdCopy(const Arguments& argv) {
    Args args("copy", {"SOURCE TARGET [OPTIONS]"},
              "Copies the batches of the store SOURCE into the store TARGET: a GeoPackage into the team's server "
              "store (an office that worked offline pushes its season), or any store into any other. Each batch "
              "goes in as an import puts it, one transaction, with its medium, module version and import time: "
              "a task TARGET holds already (the same task id started at the same console time) is skipped, one "
              "that has grown since takes the stored one's place, and a batch with nothing new is skipped "
              "whole. The catalog (farms, fields, operators, machines) is merged by key.",
              argv);
    args.Value("--batch", "-b", "N", "copy this batch of SOURCE (see vexa batches); repeat it for more", "every batch");
    if (args.Parse()) return 0;
    args.ExpectPositional(2, 2, "the stores SOURCE and TARGET");
    const std::string source = args.Positional()[0], target = args.Positional()[1];
    // A server store is checked by its name; a file has to exist, so that a mistyped SOURCE ends
    // here, before TARGET is opened.
    if (IsServerStoreName(source)) {
        ExpectStoreName("copy", "SOURCE", source);
    } else if (!Exists(source)) {
        Fail(source + ": no such store");
    }
    ExpectStoreName("copy", "TARGET", target);
    // Equal text catches two server names as well as two files. The comparison of paths makes
    // sense only if both are files.
    if (source == target || (!IsServerStoreName(source) && !IsServerStoreName(target) && SamePath(source, target)))
        Usage("copy: SOURCE and TARGET are the same store");
    // Left empty, it means every batch. A number given twice does no harm, since the list is only
    // searched.
    std::vector<std::int64_t> wanted;
    for (const std::string& b : args.All("--batch")) {
        // At most 18 digits, so the largest value is 999999999999999999, which fits 64 bits, and
        // stoll cannot throw. The test for less than 1 then turns away 0.
        const bool whole = !b.empty() && b.size() < 19 && b.find_first_not_of("0123456789") == std::string::npos;
        if (!whole || std::stoll(b) < 1) Usage("copy: --batch " + b + ": not a batch number (see vexa batches)");
        wanted.push_back(std::stoll(b));
    }

    // Lives until the command ends. The loop asks for a signal at two points, before a batch
    // begins and just before its commit, so a stop does not leave half a batch.
    StopSignals stopSignals;
    std::unique_ptr<StoreEngine> from = OpenStore(source, /*forWriting=*/false);
    // One read spans the whole command and is ended by the Rollback after the loop.
    from->BeginRead();
    std::vector<BatchRow> batches = from->Batches();
    // All the wanted numbers are checked before TARGET is opened for writing, so a wrong one costs
    // nothing.
    for (std::int64_t w : wanted) {
        bool found = false;
        for (const BatchRow& b : batches) found = found || b.id == w;
        if (!found) Fail(source + ": no batch " + std::to_string(w) + " (see vexa batches)");
    }
    std::vector<StoredTaskKey> keys = from->TaskKeys();
    std::unique_ptr<StoreEngine> to = OpenStore(target, /*forWriting=*/true);
    std::int64_t copiedBatches = 0, copiedTasks = 0, copiedRecords = 0, skippedTasks = 0, replacedTasks = 0;
    for (const BatchRow& b : batches) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), b.id) == wanted.end()) continue;
        // The source's tasks of the batch as the plan of an import sees them.
        std::vector<StoredTask> tasks;
        // TasksOfKey gives every task with that key, including those of other batches or other
        // start times; the comparison of ids keeps just the one meant.
        for (const StoredTaskKey& k : keys) {
            if (k.batch != b.id) continue;
            for (StoredTask& t : from->TasksOfKey(Utf16(k.key)))
                if (t.id == k.id) tasks.push_back(std::move(t));
        }
        // At most two attempts. A batch that is done or has nothing new leaves by break; a first
        // StoreConflict comes round again.
        for (int attempt = 0;; ++attempt) {
            // No transaction is open at this point, so there is nothing to roll back.
            if (const int signal = StopSignals::Received())
                throw Failure{StopSignals::ExitCode(signal), target + ": the copy was stopped by " +
                                                                  StopSignals::Name(signal) + " before batch " +
                                                                  std::to_string(b.id) + " of " + source};
            // Counted for each attempt and added to the totals only when the batch is settled, so
            // an attempt that was rolled back is not counted.
            std::int64_t tasksIn = 0, recordsIn = 0, skipped = 0, replaced = 0;
            try {
                to->Begin();
                // The rule of the import: the same task id, started at the same console
                // time, is held already unless it has grown since.
                struct Plan {
                    // Points into tasks, which must not change while the plans are in use.
                    const StoredTask* task;
                    // Ids in the target of the stored tasks that this one has outgrown.
                    std::vector<std::int64_t> replaces;
                    // The batch of the last stored task to be replaced, 0 if there is none; it
                    // goes into the claim.
                    std::int64_t storedBatch = 0;
                };
                std::vector<Plan> plans;
                // Runs parallel to plans; both are appended to together.
                std::vector<std::string> taskKeys;
                for (const StoredTask& t : tasks) {
                    std::string key;
                    for (const StoredTaskKey& k : keys)
                        if (k.id == t.id) key = k.key;
                    Plan plan{&t, {}, 0};
                    bool held = false;
                    for (const StoredTask& s : to->TasksOfKey(Utf16(key))) {
                        // Written as "not less than" because a comparison with NaN is false.
                        // Starts of 1000.0 and 1000.3 are the same, 1000.0 and 1000.5 are not. A
                        // missing start matches only another missing start.
                        if (!(std::fabs(ConsoleStart(s) - ConsoleStart(t)) < 0.5) &&
                            !(std::isnan(ConsoleStart(s)) && std::isnan(ConsoleStart(t))))
                            continue;
                        // Grown means an end more than half a second later, or an end where the
                        // stored task has none. Against a stored end of 5000, 5000.4 is held and
                        // 5001 has grown. A source task without an end has not grown.
                        const bool grown = ConsoleEnd(t) > ConsoleEnd(s) + 0.5 || (std::isnan(ConsoleEnd(s)) && !std::isnan(ConsoleEnd(t)));
                        if (!grown) {
                            // One stored task that is not outgrown settles it: the plan is
                            // dropped, together with any replacements gathered before.
                            held = true;
                            break;
                        }
                        plan.replaces.push_back(s.id);
                        plan.storedBatch = s.batch;
                    }
                    if (held) {
                        ++skipped;
                        continue;
                    }
                    plans.push_back(std::move(plan));
                    taskKeys.push_back(key);
                }
                // Nothing has been written yet; the transaction is only closed, and no empty batch
                // appears in the target.
                if (plans.empty()) {
                    to->Rollback();
                    skippedTasks += skipped;
                    Detail("batch %lld of %s: every task is in %s already", static_cast<long long>(b.id),
                           source.c_str(), target.c_str());
                    break;
                }
                // Needed first, since the tasks are added under its id. If no task goes in, the
                // rollback below takes it away again.
                const std::int64_t batch = to->AddBatch(b.medium, b.moduleVersion, b.importedAt);
                std::vector<TaskClaim> claims;
                for (std::size_t k = 0; k < plans.size(); ++k)
                    claims.push_back({Utf16(taskKeys[k]), ConsoleStart(*plans[k].task), plans[k].storedBatch});
                // The answers are in the order of the claims, which is that of plans, so taken[k]
                // belongs to plans[k]. A task that is not taken counts as skipped.
                const std::vector<bool> taken = to->ClaimTasks(claims);
                BatchCopy copy(*from, *to);
                for (std::size_t k = 0; k < plans.size(); ++k) {
                    if (!taken[k]) {
                        ++skipped;
                        continue;
                    }
                    recordsIn += copy.Task(batch, plans[k].task->id);
                    ++tasksIn;
                    // Counts new tasks, not old ones: a task that takes the place of two stored
                    // ones adds 1.
                    if (!plans[k].replaces.empty()) ++replaced;
                }
                if (tasksIn == 0) {
                    to->Rollback();
                    skippedTasks += skipped;
                    break;
                }
                // RemoveTask returns the batch the old task was in. The set names each such batch
                // once, and they are looked at only after all the removals.
                std::set<std::int64_t> emptied;
                for (const Plan& p : plans)
                    for (std::int64_t old : p.replaces) emptied.insert(to->RemoveTask(old));
                // A batch that still has tasks stays. One of five tasks that lost two keeps the
                // other three; one that lost its last is forgotten.
                for (std::int64_t e : emptied) {
                    Forgotten none;
                    if (e != 0 && to->TaskCount(e) == 0) to->ForgetBatch(e, none);
                }
                to->FinishBatch(batch);
                // The last point at which a stop still undoes the batch: the throw passes through
                // the catch below, which rolls back.
                if (const int signal = StopSignals::Received())
                    throw Failure{StopSignals::ExitCode(signal), target + ": the copy was stopped by " +
                                                                      StopSignals::Name(signal) + ", batch " +
                                                                      std::to_string(b.id) + " of " + source +
                                                                      " not copied"};
                to->Commit();
                // Said only after the commit, so that a batch that was rolled back is not
                // announced.
                Status("copied batch %lld of %s into %s as batch %lld: %lld task%s, %lld records\n",
                       static_cast<long long>(b.id), source.c_str(), target.c_str(), static_cast<long long>(batch),
                       static_cast<long long>(tasksIn), tasksIn == 1 ? "" : "s", static_cast<long long>(recordsIn));
                ++copiedBatches;
                copiedTasks += tasksIn;
                copiedRecords += recordsIn;
                skippedTasks += skipped;
                replacedTasks += replaced;
                break;
            } catch (const StoreConflict&) {
                // The target may have changed, so the second attempt begins a new transaction and
                // compares the tasks again instead of reusing the old plans. A second conflict is
                // passed on.
                to->Rollback();
                if (attempt > 0) throw;
            } catch (...) {
                to->Rollback();
                throw;
            }
        }
    }
    from->Rollback();
    if (skippedTasks > 0)
        Status("skipped %lld task%s already in %s\n", static_cast<long long>(skippedTasks), skippedTasks == 1 ? "" : "s",
               target.c_str());
    if (replacedTasks > 0)
        Status("replaced %lld task%s that had grown since\n", static_cast<long long>(replacedTasks),
               replacedTasks == 1 ? "" : "s");
    Status("copied %lld batch%s, %lld task%s, %lld records of %s into %s\n", static_cast<long long>(copiedBatches),
           copiedBatches == 1 ? "" : "es", static_cast<long long>(copiedTasks), copiedTasks == 1 ? "" : "s",
           static_cast<long long>(copiedRecords), source.c_str(), target.c_str());
    // Also the result if every task was held already: nothing to copy is no failure.
    return kExitOk;
}

}  // namespace vexa
