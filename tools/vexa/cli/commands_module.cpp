// The commands that go through the module: register, config, scan, import, publish.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>

#include "host/com_values.h"
#include "tools/vexa/base/claim_file.h"
#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/output_file.h"
#include "tools/vexa/base/processors.h"
#include "tools/vexa/base/progress_line.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/base/time_zone.h"
#include "tools/vexa/cli/args.h"
#include "tools/vexa/cli/commands.h"
#include "tools/vexa/cli/listing.h"
#include "tools/vexa/cli/stop_signals.h"
#include "tools/vexa/cli/store_name.h"
#include "tools/vexa/export/exports.h"
#include "tools/vexa/export/pending_exports.h"
#include "tools/vexa/host/import_target.h"
#include "tools/vexa/host/module_host.h"
#include "tools/vexa/host/publish_source.h"
#include "tools/vexa/host/task_view.h"
#include "tools/vexa/medium/attribute_map_check.h"
#include "tools/vexa/medium/datalog_reading.h"
#include "tools/vexa/medium/fingerprint.h"
#include "tools/vexa/medium/job_names.h"
#include "tools/vexa/store/open_store.h"

namespace vexa {

namespace {

// Registers the module file as vexa register does: vexa's own host classes, then the
// module's entry points.
void RegisterModule(const std::string& module) {
    RegisterHostClasses(true);
    RunRegistration(module, false);
}

// What an installed vexa sets up on its first use, before the module is loaded: with no
// module registered it registers the installed one, and (for a scan) with no attribute
// map configured it configures the bundled one, each with a status line. What the user
// registered or configured stays as it is; a build tree has neither and sets up nothing.
void SetUpFirstUse(bool attributeMap) {
    const std::string module = InstalledModulePath();
    if (!module.empty() && ReadRegistration().progId.empty()) {
        RegisterModule(module);
        Status("registered the installed module %s in %s (first use)\n", module.c_str(), KryRegistryPath().c_str());
    }
    if (!attributeMap || !ConfigurationPath().empty()) return;
    const std::string folder = InstalledConfigurationPath();
    // The module reads the setting into a buffer of 260 characters.
    if (folder.empty() || Utf16(folder).size() > 259 - 21) return;
    SetConfigurationPath(folder);
    Status("using the bundled attribute map %s (vexa config attribute-map DIR sets another)\n", folder.c_str());
}

struct ScannedTask {
    std::string id, path;  // as shown (a file name's odd bytes as "\xNN")
    std::string nativePath;  // the bytes that name the datalog, to open it
    std::vector<std::string> values;  // one per column of the view
    std::vector<std::string> isoTimes;  // one per time column, ISO 8601 UTC
    // The start and end as the console's clock read them, in seconds since 1970 (NaN
    // when the view has none): how an import knows a task it stored before, whatever
    // time zone either import ran in.
    double consoleStart = std::nan(""), consoleEnd = std::nan("");
    CComRef<IqeFile> file;
};

struct Scan {
    CComRef<IqeQELD> driver;
    CComRef<CTaskView> view;
    std::vector<ScannedTask> tasks;
    int failedDatalogs = 0;  // with --keep-going: the datalogs left out, each reported
    // The fingerprints the warnings' walk took along, by the datalog's absolute path.
    std::map<std::string, Fingerprint> fingerprints;
};

// A task view time text (as the module writes it, in the user's locale) as ISO 8601
// UTC. The module's dates are the console's local clock: they are shifted by the
// computer's time zone as the module shifts its records' times, so that the times agree
// with the store's. Empty when it is no date.
std::string IsoFromViewText(const std::u16string& text, double timeZoneHours) {
    if (text.empty()) return {};
    VARIANT source, date;
    VariantInit(&source);
    VariantInit(&date);
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocStringLen(KrySysText(text.data()), static_cast<UINT>(text.size()));
    std::string iso;
    if (source.bstrVal && SUCCEEDED(VariantChangeTypeEx(&date, &source, LOCALE_USER_DEFAULT, 0, VT_DATE)))
        iso = IsoTime(UtcSecondsOfConsoleDate(date.date, timeZoneHours));
    VariantClear(&source);
    VariantClear(&date);
    return iso;
}

// A task view time text as the seconds since 1970 that the console's clock read (NaN
// when it is no date).
double ConsoleSecondsFromViewText(const std::u16string& text) {
    double seconds = std::nan("");
    if (text.empty()) return seconds;
    VARIANT source, date;
    VariantInit(&source);
    VariantInit(&date);
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocStringLen(KrySysText(text.data()), static_cast<UINT>(text.size()));
    if (source.bstrVal && SUCCEEDED(VariantChangeTypeEx(&date, &source, LOCALE_USER_DEFAULT, 0, VT_DATE)))
        seconds = std::round((date.date - 25569.0) * 86400.0);
    VariantClear(&source);
    VariantClear(&date);
    return seconds;
}

// The task view columns that hold times, each followed in machine-readable output by
// the same time as ISO 8601 UTC under the column's key with "UTC" appended.
bool IsTimeColumn(const std::u16string& key) { return key == u"StartTime" || key == u"EndTime"; }

std::string FileText(IqeFile* file, HRESULT (STDMETHODCALLTYPE IqeFile::*get)(BSTR*)) {
    CBstr text;
    if (FAILED((file->*get)(text.Out()))) return {};
    return Utf8(text.View());
}

// Why the module could not read a datalog, in words: the job whose name is too long for
// a task (the module's own text then follows with --verbose only), else the module's
// reason. Taken at once after the failed call, while the thread's error information is
// that call's.
std::string DatalogFailure(const std::string& datalog, HRESULT hr) {
    const std::string reason = DescribeFailure(hr);
    const std::string overlong = OverlongJobNameOf(datalog);
    if (overlong.empty()) return "the scan failed: " + reason;
    return Verbose() ? overlong + "; the module: " + reason : overlong;
}

// The datalogs of one input, datalogs[begin, end): with folder, all the datalogs of a
// folder, which the module may read in one call.
struct DatalogGroup {
    std::size_t begin = 0, end = 0;
    bool folder = false;
};

// The module's reading of a whole folder in one call, which reads its datalogs on
// several threads: kept when it said nothing, succeeded and listed tasks of the group's
// datalogs alone, which are then put in the group's order (the module's folder search
// has an order of its own). Otherwise (a damaged datalog, one that fails, a name the
// module matches and vexa does not) what it listed is taken back, and false tells the
// caller to read the datalogs one at a time, which says each line about its datalog and
// names the one that fails. It says nothing itself: what it read is the caller's to tell.
std::string FolderOf(const std::vector<std::string>& datalogs, const DatalogGroup& group) {
    return ParentFolder(AbsolutePath(datalogs[group.begin]));
}

bool ReadFolderAtOnce(Scan& scan, const std::vector<std::string>& datalogs, const DatalogGroup& group) {
    std::map<std::u16string, std::size_t> order;
    for (std::size_t i = group.begin; i < group.end; ++i) order.emplace(Utf16(AbsolutePath(datalogs[i])), i);
    const std::string folder = FolderOf(datalogs, group);
    std::vector<CComRef<IqeFile>>& listed = scan.view->document->tasks->files;
    const std::size_t before = listed.size();
    CBstr path(Utf16(folder));
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = E_FAIL;
    bool said = false;
    ForwardStdout([&] { hr = scan.driver->ReadMedium(scan.view.Get(), path.Get(), nullptr, &ok); },
                  [&](std::string_view) { said = true; });
    bool kept = hr == S_OK && !said;
    std::vector<std::pair<std::size_t, CComRef<IqeFile>>> tasks;
    for (std::size_t k = before; kept && k < listed.size(); ++k) {
        CBstr taskPath;
        const auto found = SUCCEEDED(listed[k]->get_Path(taskPath.Out())) ? order.find(std::u16string(taskPath.View()))
                                                                           : order.end();
        if (found == order.end()) kept = false;
        else tasks.emplace_back(found->second, listed[k]);
    }
    if (!kept) {
        listed.resize(before);
        return false;
    }
    std::stable_sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = 0; k < tasks.size(); ++k) listed[before + k] = std::move(tasks[k].second);
    return true;
}

// The module reads each input folder in one call where it can (ReadFolderAtOnce), and
// otherwise the media one datalog at a time, so that what it prints while it
// reads one (a resynchronisation after damage) is said as a warning about that datalog,
// and a datalog it cannot read is named. Without keepGoing the first such datalog ends
// the scan, as the module's own scan of a folder stops there; with it, the others are
// listed and each failure goes to stderr with the datalog's name. With readWarnings
// every datalog is also walked here for what the module reads without a word (no
// samples, a cut last sample), and fingerprinted in the same reading for the import; a
// listing does without that second reading and names only empty datalogs. On several
// processors that walk runs on threads of its own beside the module's reading of the
// leading folders it reads in one call, and all either says is told as on one processor:
// the walk's warnings first, in file order, then the module's.
// Several media (folders or single datalogs) are read as one: a datalog named twice, or
// inside a folder also named, is read once. A stop signal raises StoppedBySignal between
// datalogs and inside the walk of one. line, when given, shows the reading.
Scan ScanMedium(ModuleHost& host, const std::vector<std::string>& media, bool keepGoing, bool readWarnings,
                ProgressLine* line) {
    std::string medium;  // for messages
    for (const std::string& input : media) medium.append(medium.empty() ? "" : ", ").append(input);
    std::vector<UnreadableDatalog> unreadable;
    std::vector<std::string> datalogs;
    std::vector<DatalogGroup> groups;
    {
        std::vector<FileId> seen;
        for (const std::string& input : media) {
            const std::size_t failedBefore = unreadable.size();
            // Fails on a missing medium, and without keepGoing on an unreadable datalog.
            std::vector<std::string> own = DatalogsOf(input, keepGoing ? &unreadable : nullptr);
            const bool folder = IsDirectory(input);
            if (folder && own.empty() && unreadable.size() == failedBefore)
                Fail(input + ": no datalogs (*.acf) in this folder");
            DatalogGroup group;
            group.begin = datalogs.size();
            group.folder = folder;
            for (std::string& datalog : own) {
                const FileId id = IdOfPath(datalog);
                bool twice = false;
                for (const FileId& s : seen) twice = twice || s == id;
                if (twice) {
                    Detail("%s is read once", datalog.c_str());
                    // The module would read it again with its folder.
                    group.folder = false;
                    continue;
                }
                seen.push_back(id);
                datalogs.push_back(std::move(datalog));
            }
            group.end = datalogs.size();
            if (group.end > group.begin) groups.push_back(group);
        }
    }
    const std::string configuration = ConfigurationPath();
    if (configuration.empty())
        Fail("no attribute map is configured: set its folder with 'vexa config attribute-map DIR'");
    // A map the module cannot use is said to be the map's fault, before any datalog is read.
    CheckAttributeMap(configuration);
    Detail("%zu datalog%s on %s; attribute map %s", datalogs.size(), datalogs.size() == 1 ? "" : "s", medium.c_str(),
           AttributeMapFile(configuration).c_str());
    std::uint64_t totalBytes = 0, readBytes = 0;
    for (const std::string& datalog : datalogs) totalBytes += FileSize(datalog);
    const std::string ofDatalogs = "/" + std::to_string(datalogs.size()) + " datalogs";
    auto showReading = [&](std::size_t done, bool force) {
        if (!line || (!force && !line->Due())) return;
        ProgressState state;
        state.label = "reading";
        state.fraction = totalBytes > 0 ? static_cast<double>(readBytes) / static_cast<double>(totalBytes) : 0.0;
        state.count = std::to_string(done) + ofDatalogs;
        state.amount = MegabyteText(readBytes) + "/" + MegabyteText(totalBytes) + " MB";
        const double seconds = line->Elapsed();
        if (seconds > 0.2) state.rate = MegabyteText(static_cast<std::uint64_t>(readBytes / seconds)) + " MB/s";
        line->Update(state, force);
    };
    auto checkStop = [] {
        if (StopSignals::Received() != 0) throw StoppedBySignal();
    };
    auto showListing = [&](std::size_t done) {
        if (!line) return;
        ProgressState state;
        state.label = "listing the tasks";
        state.fraction = datalogs.empty() ? 1.0 : static_cast<double>(done) / static_cast<double>(datalogs.size());
        state.count = std::to_string(done) + ofDatalogs;
        line->Update(state, done == 0);
    };
    // What the module reads without a word: an empty datalog, one without samples, one cut short.
    Scan scan;
    showReading(0, true);
    VARIANT_BOOL ok = VARIANT_FALSE;
    HRESULT hr = E_FAIL;
    auto startModule = [&] {
        scan.driver = host.CreateDriver();
        scan.view = MakeObject<CTaskView>();
        hr = scan.driver->DefineColumns(scan.view.Get(), &ok);
        if (FAILED(hr)) Fail("the driver cannot define its columns: " + DescribeFailure(hr));
    };
    bool moduleStarted = false;
    // The leading folder groups the module read in one call while the checks ran, and
    // whether the one after them was tried so and must be read one datalog at a time.
    std::size_t readWhileChecked = 0;
    bool triedAtOnce = false;
    // What the module raised meanwhile, raised in its turn: that of the module's start
    // before the unreadable datalogs are named, that of a folder's reading after.
    std::exception_ptr moduleFailure;
    if (readWarnings) {
        // The datalogs are walked on as many threads as there are processors for them;
        // what each shows is said in file order, and the progress line is drawn here.
        std::atomic<std::uint64_t> tapped{0};
        DatalogChecks checks(datalogs, /*fingerprint=*/true, ProcessorsAvailable(), [&](std::size_t n) {
            if (StopSignals::Received() != 0) throw StoppedBySignal();
            tapped += n;
        });
        // While the checks run on their threads the module reads the leading folders that
        // it reads in one call: that says nothing (what it would say makes the folder one
        // to read datalog by datalog, after the checks). Whatever else it says or raises
        // waits for the checks to be said first, so that all is told in the order of a
        // reading on one processor.
        if (checks.Running()) {
            try {
                startModule();
                moduleStarted = true;
                for (; readWhileChecked < groups.size() && groups[readWhileChecked].folder; ++readWhileChecked) {
                    if (!ReadFolderAtOnce(scan, datalogs, groups[readWhileChecked])) {
                        triedAtOnce = true;
                        break;
                    }
                    checkStop();
                }
            } catch (const StoppedBySignal&) {
                throw;
            } catch (...) {
                moduleFailure = std::current_exception();
            }
        }
        std::uint64_t doneBytes = 0;  // the sizes of the datalogs said
        std::size_t done = 0;
        auto waiting = [&] {
            checkStop();
            readBytes = std::max(doneBytes, std::min(totalBytes, tapped.load()));
            showReading(done, false);
        };
        checks.HandOut(waiting, [&](std::size_t i, DatalogCheck& check) {
            const std::string& datalog = datalogs[i];
            const std::uint64_t size = FileSize(datalog);
            Detail("datalog %s (%llu bytes)", datalog.c_str(), static_cast<unsigned long long>(size));
            PrintWarnings(check.warnings);
            if (check.fingerprint) scan.fingerprints[AbsolutePath(datalog)] = std::move(*check.fingerprint);
            doneBytes += size;
            done = i + 1;
            readBytes = std::max(readBytes, doneBytes);
            showReading(done, false);
        });
    } else {
        for (std::size_t i = 0; i < datalogs.size(); ++i) {
            const std::string& datalog = datalogs[i];
            checkStop();
            const std::uint64_t size = FileSize(datalog);
            Detail("datalog %s (%llu bytes)", datalog.c_str(), static_cast<unsigned long long>(size));
            if (size == 0) PrintWarnings(DatalogWarnings(datalog, 0, 0, 0, false));
            showReading(i + 1, false);
        }
    }
    checkStop();
    showListing(0);
    if (moduleFailure && !moduleStarted) std::rethrow_exception(moduleFailure);
    if (!moduleStarted) startModule();

    for (const UnreadableDatalog& u : unreadable) {
        ClearProgressLine();
        std::fprintf(stderr, "vexa: %s\n", Shown(u.message).c_str());
        ++scan.failedDatalogs;
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const DatalogGroup& group = groups[g];
        if (g < readWhileChecked) {
            showListing(group.end);
            continue;
        }
        if (moduleFailure) std::rethrow_exception(moduleFailure);
        if (group.folder && !(g == readWhileChecked && triedAtOnce) && ReadFolderAtOnce(scan, datalogs, group)) {
            checkStop();
            showListing(group.end);
            continue;
        }
        if (group.folder) Detail("%s: reading its datalogs one at a time", FolderOf(datalogs, group).c_str());
        for (std::size_t i = group.begin; i < group.end; ++i) {
            const std::string& datalog = datalogs[i];
            CBstr path(Utf16(AbsolutePath(datalog)));
            WarnOfStdout(datalog, [&] { hr = scan.driver->ReadMedium(scan.view.Get(), path.Get(), nullptr, &ok); });
            checkStop();
            showListing(i + 1);
            if (!FAILED(hr)) continue;
            const std::string why = DatalogFailure(datalog, hr);
            if (!keepGoing) Fail(datalog + ": " + why + " (--keep-going leaves it out and reads the others)");
            ClearProgressLine();
            std::fprintf(stderr, "vexa: %s: %s\n", Shown(datalog).c_str(), Shown(why).c_str());
            ++scan.failedDatalogs;
        }
    }
    if (scan.failedDatalogs > 0 && static_cast<std::size_t>(scan.failedDatalogs) == datalogs.size() + unreadable.size())
        Fail(medium + ": no datalog could be read");

    Detail("the module lists %zu task%s", scan.view->document->tasks->files.size(),
           scan.view->document->tasks->files.size() == 1 ? "" : "s");
    const double timeZoneHours = LocalTimeZoneHours();
    for (const CComRef<IqeFile>& file : scan.view->document->tasks->files) {
        ScannedTask task;
        task.file = file;
        task.id = FileText(file.Get(), &IqeFile::get_ID);
        task.path = FileText(file.Get(), &IqeFile::get_Path);
        {
            CBstr path;
            if (SUCCEEDED(file->get_Path(path.Out()))) task.nativePath = NativePath(path.View());
        }
        CComRef<IqeProperties> properties;
        CPropertySet* set = nullptr;
        if (SUCCEEDED(file->get_Properties(properties.Out()))) set = OwnObject<CPropertySet>(properties.Get());
        for (const ViewColumn& column : scan.view->columns) {
            task.values.push_back(set ? Utf8(set->Value(column.key)) : std::string());
            if (IsTimeColumn(column.key))
                task.isoTimes.push_back(set ? IsoFromViewText(set->Value(column.key), timeZoneHours) : "");
            if (set && column.key == u"StartTime") task.consoleStart = ConsoleSecondsFromViewText(set->Value(column.key));
            if (set && column.key == u"EndTime") task.consoleEnd = ConsoleSecondsFromViewText(set->Value(column.key));
        }
        scan.tasks.push_back(std::move(task));
    }
    return scan;
}

void PrintTasks(const Scan& scan, const std::string& format) {
    // The table shows the view's columns as the module fills them; CSV and JSON add the
    // times as ISO 8601 UTC beside them.
    const bool withIso = format != "table";
    std::vector<std::string> keys = {"id", "path"};
    std::vector<std::string> captions = {"ID", "Path"};
    for (const ViewColumn& c : scan.view->columns) {
        keys.push_back(Utf8(c.key));
        captions.push_back(c.caption.empty() ? Utf8(c.key) : Utf8(c.caption));
        if (withIso && IsTimeColumn(c.key)) keys.push_back(Utf8(c.key) + "UTC");
    }
    auto row = [&](const ScannedTask& t) {
        std::vector<std::string> r = {t.id, t.path};
        std::size_t iso = 0;
        for (std::size_t k = 0; k < t.values.size(); ++k) {
            r.push_back(t.values[k]);
            if (withIso && k < scan.view->columns.size() && IsTimeColumn(scan.view->columns[k].key))
                r.push_back(iso < t.isoTimes.size() ? t.isoTimes[iso++] : std::string());
        }
        return r;
    };
    Listing listing{keys, captions, {}};
    for (const auto& t : scan.tasks) listing.rows.push_back(row(t));
    PrintListing(listing, format);
}

// The end of a command that went on past failing datalogs: a line that counts them.
int KeptGoing(int failed) {
    ClearProgressLine();
    std::fprintf(stderr, "vexa: %d datalog%s could not be read and %s left out\n", failed, failed == 1 ? "" : "s",
                 failed == 1 ? "was" : "were");
    return kExitFailure;
}

std::string NowIso() { return IsoTime(static_cast<double>(std::time(nullptr))); }

}  // namespace

// ---- register ---------------------------------------------------------------------------

int CmdRegister(const Arguments& argv) {
    Args args("register", {"[OPTIONS]"},
#ifdef _WIN32
              "Runs the module's DllRegisterServer (or DllUnregisterServer) against the Windows registry. "
              "Registering also enters vexa's own host classes (property object, unit component) and the "
              "host's type library (QELMLib.tlb beside vexa); unregistering removes the type library again.",
#else
              "Runs the module's DllRegisterServer (or DllUnregisterServer) against the registry store "
              "($KRYQEL_REGISTRY, else the user's store). Registering also enters vexa's own host classes "
              "(property object, unit component).",
#endif
              argv);
    args.Flag("--unregister", "", "run DllUnregisterServer instead: take the module out of the registry again");
#ifdef _WIN32
    args.Value("--module", "", "FILE", "the module file", "kryQEL1.dll beside vexa");
#else
    args.Value("--module", "", "FILE", "the module file",
               "kryQEL1.so beside vexa, else the installed one in LIBDIR/kryqel");
#endif
    if (args.Parse()) return 0;
    args.ExpectPositional(0, 0, "");
    std::string module = AbsolutePath(args.Get("--module").value_or(DefaultModulePath()));
    bool unregister = args.Has("--unregister");
    if (unregister) RunRegistration(module, true);
    else RegisterModule(module);
    Status("%s %s in %s\n", unregister ? "unregistered" : "registered", module.c_str(), KryRegistryPath().c_str());
    return 0;
}

// ---- --version --------------------------------------------------------------------------

void PrintModuleVersion() {
    const ModuleRegistration r = ReadRegistration();
    if (r.progId.empty()) {
        const std::string installed = InstalledModulePath();
        if (installed.empty()) Print("module: none registered (vexa register)\n");
        else Print("module: none registered (the first scan, import or publish registers %s)\n", installed.c_str());
        return;
    }
    try {
        ModuleHost host;
        const std::string version = host.Version();
        Print("module %s (%s)\n", version.empty() ? "of unknown version" : version.c_str(),
              host.Registration().modulePath.c_str());
    } catch (const Failure& f) {
        Print("module: %s\n", f.message.c_str());
    }
}

// ---- config -----------------------------------------------------------------------------

int CmdConfig(const Arguments& argv) {
    Args args("config", {"[OPTIONS]", "attribute-map DIR"},
              "Without arguments: shows the registry store, the registered module, the folder of the "
              "attribute map (ConfigurationPath) and the module's language (JSON: null for what is not set). "
              "With attribute-map DIR: sets ConfigurationPath to DIR, the folder that holds "
              "a2_attribute_map.xml.",
              argv);
    args.Value("--format", "-f", "text|json", "how the settings are shown", "text");
    args.Flag("--json", "", "the same as --format json");
    if (args.Parse()) return 0;
    const std::string format = args.Format({"text", "json"});
    const auto& pos = args.Positional();
    if (!pos.empty()) {
        if (pos[0] != "attribute-map") Usage("config: unknown setting '" + pos[0] + "' (see vexa config --help)");
        args.ExpectPositional(2, 2, "the folder DIR");
        std::string folder = AbsolutePath(pos[1]);
        if (!IsDirectory(folder)) Fail(pos[1] + ": no such folder");
        // The module reads the setting into a buffer of 260 characters.
        if (Utf16(folder).size() > 259 - 21) Fail(pos[1] + ": path too long for the module's setting");
        if (!Exists(AttributeMapFile(folder))) {
            if (!Quiet()) std::fprintf(stderr, "vexa: note: %s has no a2_attribute_map.xml yet\n", Shown(folder).c_str());
        } else {
            // Set all the same (the user may mend the file next), but said now.
            try {
                CheckAttributeMap(folder);
            } catch (const Failure& f) {
                Warn(f.message);
            }
        }
        SetConfigurationPath(folder);
        Status("ConfigurationPath = %s\n", folder.c_str());
        return 0;
    }
    ModuleRegistration r = ReadRegistration();
    std::string config = ConfigurationPath();
    std::string language;
    std::string languageError;
    if (!r.progId.empty()) {
        try {
            ModuleHost host;
            language = host.Language();
        } catch (const Failure& f) {
            languageError = f.message;
        }
    }
    if (format == "json") {
        auto textOrNull = [](const std::string& t) { return t.empty() ? std::string("null") : JsonString(Shown(t)); };
        Write("{\"registry\": " + JsonString(Shown(r.registryPath)) + ", \"module\": " + textOrNull(r.modulePath) +
              ", \"progid\": " + textOrNull(r.progId) + ", \"configuration_path\": " + textOrNull(config) +
              ", \"language\": " + textOrNull(language) + "}\n");
        return 0;
    }
    Print("registry           %s\n", r.registryPath.c_str());
    Print("module             %s\n", r.progId.empty() ? "(not registered)" : r.modulePath.empty() ? "(no module file registered)" : r.modulePath.c_str());
    Print("ProgID             %s\n", r.progId.empty() ? "-" : r.progId.c_str());
    Print("ConfigurationPath  %s\n", config.empty() ? "(not set)" : config.c_str());
    if (!languageError.empty()) language = "- (" + languageError + ")";
    Print("language           %s\n", language.empty() ? "-" : language.c_str());
    return 0;
}

// ---- scan -------------------------------------------------------------------------------

int CmdScan(const Arguments& argv) {
    Args args("scan", {"MEDIUM [OPTIONS]"},
              "Lists the tasks of a medium (a folder of *.acf datalogs, or one datalog): the task id, the "
              "datalog's path and the columns the driver declares (TaskName, FieldName, FarmName, TaskType, "
              "Status, StartTime, EndTime). CSV and JSON add StartTimeUTC and EndTimeUTC, the times in ISO "
              "8601 UTC, beside the module's own texts. The module's scan stops at the first datalog it "
              "cannot read.",
              argv);
    args.Value("--format", "-f", "table|csv|json", "how the tasks are listed", "table");
    args.Flag("--json", "", "the same as --format json");
    args.Flag("--keep-going", "-k",
              "scan the datalogs one at a time: list the tasks of the good ones, name each failing datalog on "
              "stderr with its error, and exit 1 when any failed");
    if (args.Parse()) return 0;
    args.ExpectPositional(1, 1, "the medium MEDIUM");
    const std::string format = args.Format({"table", "csv", "json"});
    SetUpFirstUse(/*attributeMap=*/true);
    ModuleHost host;
    Scan scan = ScanMedium(host, {args.Positional()[0]}, args.Has("--keep-going"), /*readWarnings=*/false, nullptr);
    PrintTasks(scan, format);
    return scan.failedDatalogs > 0 ? KeptGoing(scan.failedDatalogs) : kExitOk;
}

// ---- import -----------------------------------------------------------------------------

namespace {

// What becomes of a selected task in an import into a store that may hold it already.
struct TaskPlan {
    const ScannedTask* task = nullptr;
    enum class Action { Import, Skip, Replace } action = Action::Import;
    std::int64_t storedBatch = 0;
    std::vector<std::int64_t> replaces;  // the stored tasks a grown one takes the place of
};

// The batches named, as "batch 3" or "batches 1, 3".
std::string BatchList(const std::set<std::int64_t>& batches) {
    std::string text = batches.size() == 1 ? "batch " : "batches ";
    bool first = true;
    for (std::int64_t b : batches) {
        text += (first ? "" : ", ") + std::to_string(b);
        first = false;
    }
    return text;
}

// Which selected tasks the store holds already: a stored task of the same id that
// started at the same console time, from a datalog of the same contents or the start
// of this one (the console logged on since). One that has not grown since is skipped;
// one that has (a later end) takes the stored one's place.
std::vector<TaskPlan> PlanTasks(StoreEngine& store, const std::vector<const ScannedTask*>& chosen,
                                const std::map<std::string, Fingerprint>& prints, std::size_t nameColumn,
                                bool reimport) {
    std::vector<TaskPlan> plans;
    for (const ScannedTask* t : chosen) {
        TaskPlan plan;
        plan.task = t;
        if (!reimport) {
            const Fingerprint& print = prints.at(t->path);
            const std::string name = nameColumn < t->values.size() ? t->values[nameColumn] : std::string();
            // The same task under its id, and under its name from a datalog of the same
            // contents by another name (a copy).
            std::vector<StoredTask> candidates = store.TasksOfKey(Utf16(t->id));
            for (StoredTask& s : store.TasksOfContents(print.size, print.hash))
                if (s.name == name) candidates.push_back(std::move(s));
            std::map<std::uint64_t, std::string> startHashes;  // the hashes of this datalog's first bytes
            for (const StoredTask& s : candidates) {
                const double start = SecondsFromIso(s.startTime) + s.timeZoneHours * 3600.0;
                if (!std::isnan(t->consoleStart) && !(std::fabs(start - t->consoleStart) < 0.5)) continue;
                bool same = s.datalogHash.empty() || (s.datalogSize == print.size && s.datalogHash == print.hash);
                if (!same && s.datalogSize < print.size) {
                    auto known = startHashes.find(s.datalogSize);
                    if (known == startHashes.end())
                        known = startHashes.emplace(s.datalogSize, FingerprintOfStart(t->nativePath, s.datalogSize).hash)
                                    .first;
                    same = known->second == s.datalogHash;
                }
                if (!same) continue;
                const double end = SecondsFromIso(s.endTime) + s.timeZoneHours * 3600.0;
                const bool grown = !std::isnan(t->consoleEnd) && (std::isnan(end) || t->consoleEnd > end + 0.5);
                plan.storedBatch = s.batch;
                if (!grown) {
                    plan.action = TaskPlan::Action::Skip;
                    plan.replaces.clear();
                    break;
                }
                plan.action = TaskPlan::Action::Replace;
                if (std::find(plan.replaces.begin(), plan.replaces.end(), s.id) == plan.replaces.end())
                    plan.replaces.push_back(s.id);
            }
        }
        plans.push_back(std::move(plan));
    }
    return plans;
}

// The batch that holds a task another import claimed meanwhile, under its id or as a
// copy of its datalog (0 when none is seen).
std::int64_t BatchHolding(StoreEngine& store, const ScannedTask& t, const Fingerprint& print, const std::string& name) {
    std::vector<StoredTask> held = store.TasksOfKey(Utf16(t.id));
    for (StoredTask& s : store.TasksOfContents(print.size, print.hash))
        if (s.name == name) held.push_back(std::move(s));
    for (const StoredTask& s : held) {
        const double start = SecondsFromIso(s.startTime) + s.timeZoneHours * 3600.0;
        if (std::isnan(t.consoleStart) || std::fabs(start - t.consoleStart) < 0.5) return s.batch;
    }
    return 0;
}

// The tasks --task names, in the order listed (all of them without --task). An id is the
// module's: the console's, the datalog's name and the task's name, so tasks of datalogs
// of the same name on two media share it, and it names them all; DATALOG:ID names the
// task of that datalog alone.
std::vector<const ScannedTask*> ChooseTasks(const Scan& scan, const std::vector<std::string>& wanted,
                                            const std::string& medium) {
    std::vector<bool> on(scan.tasks.size(), wanted.empty());
    for (const std::string& w : wanted) {
        bool found = false;
        for (std::size_t k = 0; k < scan.tasks.size(); ++k) {
            const ScannedTask& t = scan.tasks[k];
            bool match = w == t.id;
            const std::size_t n = t.id.size();
            if (!match && w.size() > n + 1 && w.compare(w.size() - n, n, t.id) == 0 && w[w.size() - n - 1] == ':')
                match = SamePath(w.substr(0, w.size() - n - 1), t.nativePath);
            if (match) on[k] = found = true;
        }
        if (!found) Usage("import: --task " + w + ": no such task on " + medium + " (see vexa scan)");
    }
    std::vector<const ScannedTask*> chosen;
    for (std::size_t k = 0; k < scan.tasks.size(); ++k)
        if (on[k]) chosen.push_back(&scan.tasks[k]);
    return chosen;
}

}  // namespace

int CmdImport(const Arguments& argv) {
    Args args("import", {"MEDIUM... [OPTIONS]"},
               "Scans MEDIUM (a folder of datalogs or a single datalog; several are one batch: vexa import stick1 "
               "stick2 LOG0042.acf, a datalog named twice read once), selects the tasks named by --task and "
               "imports those the store does not hold yet as one batch: one transaction, so a failed import "
               "leaves the store as it was. A task already stored (the same task, from the same datalog or the "
               "start of a longer one) is skipped; one that has grown since (the console logged on) takes the "
               "stored one's place. Several imports may write one store at once: each waits its turn. A "
               "progress line goes to stderr when it is a terminal. Ctrl-C (SIGINT), SIGTERM and SIGHUP stop "
               "the import: nothing is stored, and the exit code is 128 + the signal's number (130 for "
               "Ctrl-C); once the commit has begun the batch is finished and stored (exit code 0).",
              argv);
    args.Value("--task", "-t", "ID", "a task to import, by its id as vexa scan lists it (DATALOG:ID names the task of one "
               "datalog where two media hold tasks of the same id); repeat it for more",
               "every task of MEDIUM");
    args.Value("--output", "-o", "STORE.gpkg",
               "the store to import into, a GeoPackage file: made when it is not there, else added to, "
               "never replaced; or the team store on a PostgreSQL server, postgresql://USER@HOST:PORT/DB "
               "(?schema=NAME, default vexa) or PG:\"dbname=DB host=HOST user=USER\" (the password from "
               "PGPASSWORD or ~/.pgpass, never in the name)",
               "vexa.gpkg");
    args.Value("--csv", "", "FILE",
               "write the records of this import as CSV ('-' is standard output), put in place once the batch "
               "is stored: what an import killed on that way left is finished by the next import, forget or "
               "export of the store");
    args.Value("--geojson", "", "FILE", "write the records of this import as GeoJSON points, as --csv does");
    args.Flag("--overwrite", "-O",
              "replace an existing --csv or --geojson file (without it one is refused); the store is never "
              "replaced");
    args.Flag("--reimport", "", "import every selected task again, also those the store holds");
    args.Flag("--progress", "", "draw the progress bar also when stderr is no terminal");
    args.Flag("--keep-going", "-k",
              "scan the datalogs one at a time and import the tasks of those the module can read: name each "
              "failing datalog on stderr with its error, and exit 1 when any failed");
    if (args.Parse()) return 0;
    args.ExpectPositional(1, static_cast<std::size_t>(-1), "the medium MEDIUM");
    const std::vector<std::string>& inputs = args.Positional();
    // The inputs as messages name them, and as the batch keeps them.
    std::string medium, batchMedium;
    for (const std::string& input : inputs) {
        medium.append(medium.empty() ? "" : ", ").append(input);
        batchMedium.append(batchMedium.empty() ? "" : "; ").append(AbsolutePath(input));
    }
    const std::string storePath = args.Get("--output").value_or("vexa.gpkg");
    const auto csvPath = args.Get("--csv");
    const auto geoPath = args.Get("--geojson");
    const bool reimport = args.Has("--reimport");
    if (storePath == "-") Usage("import: -o: the store is a file, not standard output");
    ExpectStoreName("import", "-o", storePath);
    // A server store (the team's) is a schema on a PostgreSQL server, not a file here.
    const bool onServer = IsServerStoreName(storePath);
    if (!onServer) {
        std::string folder = ParentFolder(AbsolutePath(storePath));
        if (!IsDirectory(folder)) Fail(storePath + ": no such folder " + folder + " (-o)");
        if (IsDirectory(storePath)) Fail(storePath + ": is a folder (-o)");
    }
    // Each output is a file of its own: one named twice, under whatever names, would
    // overwrite the other (the store and its journal among them).
    if (auto same = SameFile({"-o", storePath}, {{"--csv", csvPath.value_or("-")}, {"--geojson", geoPath.value_or("-")}})) {
        std::string message = "import: ";
        message.append(same->first.label).append(" ").append(same->first.path).append(" and ");
        message.append(same->second.label).append(" ").append(same->second.path).append(" are the same file");
        Usage(message);
    }
    const bool overwrite = args.Has("--overwrite");
    std::unique_ptr<OutputFile> csvOut, geoOut;
    auto makeOutputs = [&] {
        csvOut.reset();
        geoOut.reset();
        if (csvPath) csvOut = std::make_unique<OutputFile>(*csvPath, "--csv", overwrite);
        if (geoPath) geoOut = std::make_unique<OutputFile>(*geoPath, "--geojson", overwrite);
    };
    makeOutputs();
    if (csvOut && geoOut && csvOut->IsStandardOutput() && geoOut->IsStandardOutput())
        Usage("import: --csv and --geojson cannot both be standard output");

    // From here on SIGINT, SIGTERM and SIGHUP stop the import and leave nothing behind.
    StopSignals stopSignals;
    // A signal before the batch's commit: nothing is stored.
    auto stoppedFailure = [&](int signal) {
        return Failure{StopSignals::ExitCode(signal),
                       medium + ": the import was stopped by " + StopSignals::Name(signal) + ", nothing stored"};
    };
    // The progress line: on a terminal, or asked for; never with --quiet.
    ProgressLine line(!Quiet() && (args.Has("--progress") || isatty(2)));
    SetUpFirstUse(/*attributeMap=*/true);
    ModuleHost host;
    Scan scan;
    try {
        scan = ScanMedium(host, inputs, args.Has("--keep-going"), /*readWarnings=*/true, &line);
    } catch (const StoppedBySignal&) {
        throw stoppedFailure(StopSignals::Received());
    }
    std::vector<const ScannedTask*> chosen = ChooseTasks(scan, args.All("--task"), medium);
    if (chosen.empty()) Fail(medium + ": no tasks to import");
    std::size_t nameColumn = scan.view->columns.size();
    for (std::size_t k = 0; k < scan.view->columns.size(); ++k)
        if (scan.view->columns[k].key == u"TaskName") nameColumn = k;

    // The datalogs of the selected tasks, by their contents. Two of the same contents on
    // one medium are not both imported unless asked.
    std::map<std::string, Fingerprint> prints;  // by the datalog's path as shown
    {
        std::map<std::string, std::string> contents;  // a datalog's hash and size, to its path
        for (const ScannedTask* t : chosen) {
            if (prints.count(t->path)) continue;
            // Taken along by the warnings' walk, or read here.
            auto walked = scan.fingerprints.find(AbsolutePath(t->nativePath));
            Fingerprint print = walked != scan.fingerprints.end() ? walked->second : FingerprintOf(t->nativePath);
            auto twin = contents.emplace(print.hash + "/" + std::to_string(print.size), t->path).first;
            if (twin->second != t->path && !reimport)
                Fail(t->path + ": the same contents as " + twin->second +
                     (inputs.size() == 1 ? " on this medium" : " in this import") + "; give --reimport to import both");
            prints.emplace(t->path, print);
        }
    }

    if (StopSignals::Received() != 0) throw stoppedFailure(StopSignals::Received());
    bool announced = false;
    // Set once the batch's commit has begun: from then on a signal stops nothing.
    bool storing = false;
    auto wait = [&](int) {
        if (!announced && !Quiet()) Status("waiting for another import of %s\n", storePath.c_str());
        announced = true;
        return storing || StopSignals::Received() == 0;
    };
    ImportSession session;
    // The module passes its accumulators' totals as bare numbers; the map they were
    // decoded with says what unit each is in.
    std::map<std::u16string, PropertyUnit> propertyUnits;
    for (const auto& [name, unit] : AccumulatorUnits(ConfigurationPath()))
        propertyUnits.emplace(name, PropertyUnit{unit.symbol, unit.step});
    PendingExports pending(storePath);
    std::vector<TaskPlan> plans;
    std::vector<std::string> unplaced;  // outputs that failed after the batch committed
    for (int attempt = 0;; ++attempt) {
        // The outputs are opened before the store is, and so before its write lock is
        // taken: a pipe waits for its reader here, where a stop signal ends the wait.
        try {
            auto keepWaiting = [] { return StopSignals::Received() == 0; };
            if (csvOut) csvOut->Open(keepWaiting);
            if (geoOut) geoOut->Open(keepWaiting);
        } catch (const Failure&) {
            if (const int signal = StopSignals::Received()) throw stoppedFailure(signal);
            throw;
        }
        // A new store is made beside its name and given the name only once its first
        // batch is in: a second import that makes it at the same time, or one that is
        // stopped, never takes another's store with it. A file that is there (even an
        // empty one) is written in place.
        // A link that leads nowhere yet: the store is made where it leads.
        const std::string storeFile = onServer ? storePath : LinkTarget(storePath);
        const bool creating = !onServer && !Exists(storeFile);
        if (creating && !IsDirectory(ParentFolder(AbsolutePath(storeFile))))
            Fail(storePath + ": no such folder " + ParentFolder(AbsolutePath(storeFile)) + " (-o)");
        if (creating) {
            const std::string folder = ParentFolder(AbsolutePath(storeFile));
            if (std::string why = WriteRefused(folder); !why.empty())
                Fail(storePath + ": cannot make the store in the folder " + folder + ": " + why);
        }
        // What killed imports left of stores they were making goes first.
        if (!onServer) RemoveStoresLeftBeingMade(storeFile);
        struct MakingClaim {
            std::unique_ptr<Claim> claim;
            ~MakingClaim() {
                try {
                    if (claim) claim->Remove();
                } catch (const Failure&) {
                }
            }
        } making;
        if (creating) making.claim = std::make_unique<Claim>(storeFile, "making");
        const std::string target = creating ? MakeFileBeside(storeFile, "new") : storePath;
        if (creating) making.claim->Note(AbsolutePath(target));
        // A store's message names it as the user did, not by the name a new store has
        // until it is stored.
        auto asNamed = [&](std::string message) {
            if (creating)
                for (const std::string& made : {AbsolutePath(target), target})
                    for (std::size_t at = message.find(made); at != std::string::npos;
                         at = message.find(made, at + storePath.size()))
                        message.replace(at, made.size(), storePath);
            return message;
        };
        session = ImportSession();
        session.propertyUnits = propertyUnits;
        HRESULT hr = S_OK;
        VARIANT_BOOL ok = VARIANT_FALSE;
        bool stopped = false, committed = false, nothingNew = false, finishing = false;
        // A failure inside the batch, raised again once the store is closed (an open file
        // cannot be removed on Windows).
        std::exception_ptr failure;
        bool conflict = false;
        {
            std::unique_ptr<StoreEngine> opened = OpenStore(target, /*forWriting=*/true);
            StoreEngine& store = *opened;
            store.SetWait(wait);
            session.store = &store;
            RecordStream stream;
            try {
                store.Begin();
                // What a stopped import left of its exports is finished first, in a
                // transaction of its own.
                if (!store.IsNew() && FinishStoppedExports(store)) {
                    store.Commit();
                    store.Begin();
                }
                plans = PlanTasks(store, chosen, prints, nameColumn, reimport);
                std::size_t selected = 0;
                for (const TaskPlan& p : plans) {
                    bool on = p.action != TaskPlan::Action::Skip;
                    p.task->file->put_Selected(on ? VARIANT_TRUE : VARIANT_FALSE);
                    selected += on;
                }
                for (const auto& t : scan.tasks)
                    if (std::find(chosen.begin(), chosen.end(), &t) == chosen.end()) t.file->put_Selected(VARIANT_FALSE);
                Detail("importing %zu of %zu tasks into %s (%s)", selected, scan.tasks.size(), storePath.c_str(),
                       store.IsNew() ? "a new store" : "an existing store");
                if (selected == 0) {
                    nothingNew = true;
                    store.Rollback();
                } else {
                    session.batch = store.AddBatch(batchMedium, host.Version(), NowIso());
                    // The unique claim of each task decides between importers at work on one
                    // store at once: a task another took meanwhile is skipped.
                    if (!reimport) {
                        std::vector<TaskClaim> claims;
                        std::vector<TaskPlan*> claimed;
                        for (TaskPlan& p : plans) {
                            if (p.action == TaskPlan::Action::Skip) continue;
                            TaskClaim c{Utf16(p.task->id), p.task->consoleStart,
                                        p.action == TaskPlan::Action::Replace ? p.storedBatch : 0};
                            // A copy of the datalog under another name holds the same task
                            // under another id: its contents and the task's name claim it too.
                            const Fingerprint& print = prints.at(p.task->path);
                            c.datalogSize = print.size;
                            c.datalogHash = print.hash;
                            c.name = nameColumn < p.task->values.size() ? p.task->values[nameColumn] : std::string();
                            claims.push_back(std::move(c));
                            claimed.push_back(&p);
                        }
                        const std::vector<bool> taken = store.ClaimTasks(claims);
                        for (std::size_t k = 0; k < claimed.size(); ++k) {
                            if (taken[k]) continue;
                            TaskPlan& p = *claimed[k];
                            // The claim of its id and start is held by a task that another
                            // import stored meanwhile (the claim waited for it): by the rule
                            // above, one of other contents is another task that only shares
                            // them, and is stored beside it, as one import after the other
                            // does.
                            if (claims[k].storedBatch == 0 &&
                                PlanTasks(store, {p.task}, prints, nameColumn, false).front().action ==
                                    TaskPlan::Action::Import)
                                continue;
                            p.action = TaskPlan::Action::Skip;
                            p.replaces.clear();
                            p.storedBatch = BatchHolding(store, *p.task, prints.at(p.task->path), claims[k].name);
                            p.task->file->put_Selected(VARIANT_FALSE);
                            --selected;
                        }
                    }
                    if (selected == 0) {
                        nothingNew = true;
                        store.Rollback();
                    } else {
                        std::map<std::string, std::int64_t> datalogs;
                        for (const TaskPlan& p : plans) {
                            if (p.action == TaskPlan::Action::Skip) continue;
                            const ScannedTask* t = p.task;
                            auto known = datalogs.find(t->path);
                            if (known == datalogs.end()) {
                                const Fingerprint& print = prints.at(t->path);
                                known = datalogs.emplace(t->path, store.AddDatalog(session.batch, BaseName(t->path),
                                                                                   print.size, print.hash))
                                            .first;
                            }
                            session.datalogOf[Utf16(t->id)].push_back(known->second);
                        }
                        store.AttachTo(stream);
                        // The two exports make each number's text once between them.
                        auto exportText = MakeExportText();
                        if (csvOut) stream.AddSink(MakeCsvSink(*csvOut, exportText), SinkLane::Exports);
                        if (geoOut) stream.AddSink(MakeGeoJsonSink(*geoOut, exportText), SinkLane::Exports);
                        // The store and the exports are written beside the module's reading,
                        // where another processor may do it.
                        if (ProcessorsAvailable() > 1) stream.RunOnThreads();
                        session.stream = &stream;
                        CComRef<IUnknown> importTarget = MakeImportTarget(session);
                        auto progress = MakeObject<CProgress>(&line, [&session, &stream, selected] {
                            return CProgress::Counts{session.tasks, static_cast<std::int64_t>(selected), stream.Records()};
                        });
                        std::fflush(stdout);
                        hr = scan.driver->ImportTasks(importTarget.Get(), scan.view->document->tasks.Get(), progress.Get(),
                                                      &ok);
                        std::fflush(stdout);
                        stopped = progress->stopped || StopSignals::Received() != 0;
                        if (SUCCEEDED(hr) && hr != S_FALSE && ok == VARIANT_TRUE && !stopped) {
                            // The exports are written whole before the batch commits, and put in
                            // place after it: a failure leaves the store and the old outputs as they were.
                            const std::string ofBatch = "batch " + std::to_string(session.batch);
                            line.Phase("writing the store: tracks and exports");
                            // A failure from here to the commit names the store as the user
                            // named it; the store's own (its message begins with the store's
                            // name) is told as the import's, as it is while the records go in.
                            // The exports' failures keep their words.
                            auto storeStep = [&](const std::function<void()>& call) {
                                try {
                                    call();
                                } catch (const StoreConflict&) {
                                    throw;
                                } catch (const Failure& f) {
                                    std::string message = asNamed(f.message);
                                    for (const std::string& name :
                                         {storePath, AbsolutePath(storePath), AbsolutePath(storeFile)})
                                        if (message.rfind(name + ": ", 0) == 0 ||
                                            message.rfind("store " + name + ": ", 0) == 0) {
                                            message = medium + ": the import failed, nothing stored: " + message;
                                            break;
                                        }
                                    throw Failure{f.code, message};
                                }
                            };
                            storeStep([&] { stream.Finish(); });
                            session.records = stream.Records();
                            session.stream = nullptr;
                            // The tasks that grew take the place of what was stored of them.
                            std::set<std::int64_t> emptied;
                            for (const TaskPlan& p : plans)
                                for (std::int64_t old : p.replaces) emptied.insert(store.RemoveTask(old));
                            // A batch whose every task grew holds nothing any more.
                            for (std::int64_t b : emptied) {
                                Forgotten none;
                                if (store.TaskCount(b) == 0) store.ForgetBatch(b, none);
                            }
                            storeStep([&] { store.FinishBatch(session.batch); });
                            if (csvOut) csvOut->Close();
                            if (geoOut) geoOut->Close();
                            // The exports are noted in the batch, so that they reach their
                            // place even when this import is killed once it committed.
                            storeStep([&] {
                                pending.Record(store, session.batch, {{"csv", csvOut.get()}, {"geojson", geoOut.get()}});
                            });
                            if (StopSignals::Received() != 0) throw StoppedBySignal();
                            // From here on the batch is stored whatever comes: a stop signal
                            // only says so at once.
                            finishing = storing = true;
                            StopSignals::Finishing(Quiet() ? std::string()
                                                           : "stopping: finishing " + ofBatch + ", which is being stored\n");
                            line.Phase("writing the store: committing " + ofBatch);
                            storeStep([&] { store.Commit(); });
                            committed = true;
                        if (store.Upgraded()) Status("%s\n", store.UpgradeNote().c_str());
                        } else {
                            session.stream = nullptr;
                            stream.Abandon();
                            store.Rollback();
                        }
                    }
                }
            } catch (const StoreConflict&) {
                session.stream = nullptr;
                stream.Abandon();
                store.Rollback();
                session.store = nullptr;
                failure = std::current_exception();
                conflict = true;
            } catch (...) {
                session.stream = nullptr;
                stream.Abandon();
                store.Rollback();
                session.store = nullptr;
                failure = std::current_exception();
                // A store that fails a write may be damaged: then that is what the user is told.
                if (!creating && StopSignals::Received() == 0 && store.Damaged())
                    failure = std::make_exception_ptr(Failure{
                        kExitFailure, storePath + ": the store is damaged; 'vexa check " + storePath +
                                          "' tells what is wrong (nothing was imported)"});
            }
        }
        session.store = nullptr;
        if (!committed) pending.Abandon();
        // Another importer got in the way (a deadlock between their batches): nothing of
        // this one is stored, and it runs once more.
        if (!committed && (conflict || session.conflict) && attempt == 0 && StopSignals::Received() == 0 &&
            !(csvOut && csvOut->IsStream()) && !(geoOut && geoOut->IsStream())) {
            if (csvOut) csvOut->Abandon();
            if (geoOut) geoOut->Abandon();
            Detail("another import got in the way of this one's batch: importing again");
            makeOutputs();
            continue;
        }
        // A made store that did not get its name goes; so does one that got nothing.
        if (creating && (!committed || !PlaceIfAbsent(target, storeFile))) {
            RemoveFile(target);
            RemoveFile(target + "-journal");
            if (committed) {
                // Another import made the store meanwhile: this batch goes into that one.
                if ((csvOut && csvOut->IsStream()) || (geoOut && geoOut->IsStream()))
                    Fail(storePath + ": another import made the store while this one ran, and the records went to "
                                     "a stream already; nothing stored: import again");
                if (csvOut) csvOut->Abandon();
                if (geoOut) geoOut->Abandon();
                pending.Abandon();
                if (!Exists(storeFile))
                    Fail(storePath + ": the store could not be given its name: a file of that name came and went");
                Detail("another import made %s meanwhile: importing into it", storePath.c_str());
                // Nothing of this batch is stored after all.
                StopSignals::Finishing({});
                storing = false;
                if (const int signal = StopSignals::Received()) throw stoppedFailure(signal);
                makeOutputs();
                continue;
            }
        }
        if (failure) {
            if (csvOut) csvOut->Abandon();
            if (geoOut) geoOut->Abandon();
            // A failure of the commit itself is told as it is, whatever signal came meanwhile.
            if (StopSignals::Received() == 0 || finishing) std::rethrow_exception(failure);
            stopped = true;
        }
        if (nothingNew) {
            std::set<std::int64_t> batches;
            for (const TaskPlan& p : plans) batches.insert(p.storedBatch);
            Status("nothing new on %s: its %zu task%s %s in %s (%s)\n", medium.c_str(), plans.size(),
                   plans.size() == 1 ? "" : "s", plans.size() == 1 ? "is" : "are", storePath.c_str(),
                   BatchList(batches).c_str());
            return scan.failedDatalogs > 0 ? KeptGoing(scan.failedDatalogs) : kExitOk;
        }
        if (!committed) {
            if (csvOut) csvOut->Abandon();
            if (geoOut) geoOut->Abandon();
            if (const int signal = StopSignals::Received()) throw stoppedFailure(signal);
            if (FAILED(hr))
                // The host's own failure is the cause; the module then gives only its
                // general text, which says nothing more.
                Fail(medium + ": the import failed, nothing stored: " +
                     (session.hostError.empty() ? DescribeFailure(hr) : asNamed(session.hostError)));
            Fail(medium + ": the import was stopped, nothing stored");
        }
        // The batch is stored: an output that cannot be put in place now is told, but it
        // no longer undoes the import.
        if (csvOut || geoOut) line.Phase("writing the store: placing the exports");
        unplaced = pending.Place();
        break;
    }

    line.Clear();
    std::set<std::int64_t> skippedIn, replacedFrom;
    std::size_t skipped = 0, replaced = 0;
    for (const TaskPlan& p : plans) {
        if (p.action == TaskPlan::Action::Skip) ++skipped, skippedIn.insert(p.storedBatch);
        if (p.action == TaskPlan::Action::Replace) ++replaced, replacedFrom.insert(p.storedBatch);
    }
    if (skipped > 0)
        Status("skipped %zu task%s already in %s (%s)\n", skipped, skipped == 1 ? "" : "s", storePath.c_str(),
               BatchList(skippedIn).c_str());
    if (replaced > 0)
        Status("replaced %zu task%s that had grown since %s\n", replaced, replaced == 1 ? "" : "s",
               BatchList(replacedFrom).c_str());
    Status("imported %lld task%s, %lld records from %s into %s (batch %lld)\n", static_cast<long long>(session.tasks),
           session.tasks == 1 ? "" : "s", static_cast<long long>(session.records), medium.c_str(), storePath.c_str(),
           static_cast<long long>(session.batch));
    if (!unplaced.empty()) {
        std::string message = storePath + ": batch " + std::to_string(session.batch) + " is stored, but ";
        for (std::size_t i = 0; i < unplaced.size(); ++i) message += (i ? "; " : "") + unplaced[i];
        Fail(message);
    }
    if (csvOut) Status("wrote %s\n", csvOut->IsStandardOutput() ? "the CSV to standard output" : csvPath->c_str());
    if (geoOut) Status("wrote %s\n", geoOut->IsStandardOutput() ? "the GeoJSON to standard output" : geoPath->c_str());
    // A signal that came once the commit had begun stopped nothing: the batch is stored,
    // and the exit code says so.
    if (const int signal = StopSignals::Received())
        Status("%s came while batch %lld was being stored: it is stored\n", StopSignals::Name(signal),
               static_cast<long long>(session.batch));
    return scan.failedDatalogs > 0 ? KeptGoing(scan.failedDatalogs) : kExitOk;
}

// ---- publish ----------------------------------------------------------------------------

namespace {

// Record numbers as a short list: "3", "1, 2, 5-9".
std::string RecordList(const std::vector<std::size_t>& records) {
    std::string text;
    for (std::size_t i = 0; i < records.size();) {
        std::size_t j = i;
        while (j + 1 < records.size() && records[j + 1] == records[j] + 1) ++j;
        if (!text.empty()) text += ", ";
        text += std::to_string(records[i]);
        if (j > i) text.append(j == i + 1 ? ", " : "-").append(std::to_string(records[j]));
        i = j + 1;
    }
    return text;
}

// One warning per text the job file holds cut: where it is, what was given and what was
// written.
void WarnCutTexts(const std::string& file, const std::vector<CutText>& cut) {
    // A zero character as JSON writes it, so that the line goes out whole.
    auto shown = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c) out.push_back(c);
            else out.append("\\u0000");
        }
        return out;
    };
    for (const CutText& c : cut) {
        std::string line = file;
        line.append(": ").append(c.records.size() == 1 ? "record " : "records ").append(RecordList(c.records));
        line.append(c.records.size() == 1 ? " (" : " (the first: ").append(shown(c.source)).append("), field ");
        line.append(c.field).append(": \"").append(shown(c.given)).append("\" cut to \"").append(c.written);
        if (c.atZero) {
            line.append("\" (a text ends at its first \\u0000)");
        } else {
            line.append("\" (a field holds ").append(std::to_string(kJobFileTextBytes)).append(" bytes in ");
            line.append(AnsiCodePageName()).append(")");
        }
        std::fprintf(stderr, "vexa: warning: %s\n", Shown(line).c_str());
    }
}

}  // namespace

int CmdPublish(const Arguments& argv) {
    Args args("publish", {"DATASET.json --to FOLDER [OPTIONS]"},
              "Builds the host's data set from DATASET.json and has the module's publisher write "
              "FOLDER/JOBFILE.hx3. The data set is an object with the arrays entries (name, node, ref, "
              "selected, owner), nodes (key, name, level, parent), refs (key, name), owners (key, name, node, "
              "ref) and aliases (key, name); a key that names nothing is an absent object. A failed publish "
              "keeps an existing job file whole. A text longer than a job file's field (15 bytes in the ANSI "
               "code page) is cut, with a warning that names the record, the field and both texts.",
              argv);
    args.Value("--to", "", "FOLDER", "the folder to write JOBFILE.hx3 into (needed)");
    args.Flag("--overwrite", "-O", "replace an existing FOLDER/JOBFILE.hx3 (without it one is refused)");
    if (args.Parse()) return 0;
    args.ExpectPositional(1, 1, "the data set DATASET.json");
    auto folder = args.Get("--to");
    if (!folder) Usage("publish: missing --to FOLDER");
    if (!IsDirectory(*folder)) Fail(*folder + ": no such folder");
    if (!args.Has("--overwrite") && Exists(JoinPath(*folder, "JOBFILE.hx3")))
        Fail(JoinPath(*folder, "JOBFILE.hx3") + ": a job file is there already (--overwrite replaces it)");
    std::vector<CutText> cut;
    CComRef<IqePublishSource> source = LoadPublishSource(args.Positional()[0], &cut);

    SetUpFirstUse(/*attributeMap=*/false);
    ModuleHost host;
    CComRef<IqePublisher> publisher = host.CreatePublisher();
    std::string target = AbsolutePath(*folder);
    CBstr targetText(Utf16(target));
    HRESULT hr = publisher->put_TargetFolder(targetText.Get());
    if (FAILED(hr)) Fail(*folder + ": the publisher refuses the folder: " + DescribeFailure(hr));
    VARIANT_BOOL succeeded = VARIANT_FALSE;
    SetErrorInfo(0, nullptr);
    hr = publisher->Publish(source.Get(), 0, 0, &succeeded);
    std::string file = JoinPath(target, "JOBFILE.hx3");
    if (FAILED(hr)) Fail(file + ": cannot write the job file: " + DescribeFailure(hr));
    if (succeeded != VARIANT_TRUE) {
        std::string why = ErrorInfoText();
        Fail(args.Positional()[0] + ": publishing failed: " + (why.empty() ? "no reason given" : why) + " (" + file +
             (Exists(file) ? " is left as it was)" : " was not written)"));
    }
    WarnCutTexts(JoinPath(*folder, "JOBFILE.hx3"), cut);
    Status("published %s into %s (%llu bytes)\n", args.Positional()[0].c_str(), file.c_str(),
          static_cast<unsigned long long>(FileSize(file)));
    return 0;
}

}  // namespace vexa
