// The offline commands, on the core library: info, dump, convert, job-xml, schema, jobfile.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "datalog/datalog_file.h"
#include "job/job_schema_writer.h"
#include "platform/platform.h"
#include "repository/job_repository.h"
#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/cli/args.h"
#include "tools/vexa/cli/commands.h"
#include "tools/vexa/host/module_host.h"
#include "tools/vexa/medium/attribute_map_check.h"
#include "tools/vexa/medium/datalog_reading.h"
#include "tools/vexa/medium/job_names.h"
#include "xml/telo_exception.h"

namespace vexa {

namespace {

// The names appear in info's table and as keys and values in its JSON, so a changed one changes
// the output that scripts read. A code not listed here gives "unknown" and does not stop the
// command.
const char* TypeName(std::uint32_t code) {
    switch (code) {
    case kTypeString: return "string";
    case kTypeSignedInt8: return "int8";
    case kTypeUnsignedInt8: return "uint8";
    case kTypeSignedInt16: return "int16";
    case kTypeUnsignedInt16: return "uint16";
    case kTypeSignedInt32: return "int32";
    case kTypeUnsignedInt32: return "uint32";
    case kTypeFloat: return "float";
    case kTypeDouble: return "double";
    case kTypeSync: return "sync";
    case kTypeTime: return "time";
    case kTypeVersion: return "version";
    case kTypeVariableDefinition: return "definition";
    default: return "unknown";
    }
}

// The universal time a time sample gives for its own moment.
double TimeOfSample(const clsTimeDatalogSample& t) {
    // 10957 is the number of days from 1970-01-01 to 2000-01-01, so day 0 gives 946684800. Day 1
    // with an offset of 60 minutes and 500 ms gives 946771200 + 3600 + 0.5 = 946774800.5.
    return (static_cast<double>(t.days) + 10957.0) * 86400.0 + t.minutesOffset * 60.0 + t.millisecondOfDay / 1000.0;
}

// An attribute that is absent and one that is empty both give empty text, so callers need not test
// for null.
std::string Attribute(const clsJob& job, std::u16string_view path) {
    const clsJobAttribute* a = job.FindByPath(path);
    return a ? Utf8(a->GetValue()) : std::string();
}

// The whole text has to be a number: "86400" becomes the ISO time one day after 1970 began, while
// "12x" is returned as it stands, so an odd value stays visible.
std::string SecondsText(const std::string& seconds) {
    if (seconds.empty()) return {};
    char* end = nullptr;
    double v = std::strtod(seconds.c_str(), &end);
    return end && *end == 0 ? IsoTime(v) : seconds;
}

// Loads one datalog into a repository as the module does (the attribute map named by
// the registry, checked first); what the decoding prints becomes warnings about the
// datalog, but for the resync lines when the caller has already shown them from its own
// walk over the samples.
// The configured attribute map, checked once (none configured: the decoding says so).
void CheckConfiguredAttributeMap() {
    // Kept for the life of the process. It is set only after the check has returned, so a check
    // that ends in an exception does not count as done.
    static bool checked = false;
    if (checked) return;
    if (const std::string folder = ConfigurationPath(); !folder.empty()) CheckAttributeMap(folder);
    checked = true;
}

// The decoded jobs stay in the repository the caller passes in. A failure to decode ends the
// command with the path in the message.
void LoadRepository(JobNameRepository& repository, const std::string& path, bool resyncsShown = false) {
    CheckConfiguredAttributeMap();
    std::string diagnostics;
    try {
        // The decoding prints to standard output, where its lines would mix with the command's
        // own, such as info's JSON; so they are caught and sent out as warnings.
        diagnostics = CaptureStdout([&] { repository.Load(Utf16(path)); });
    } catch (const CTELOException& e) {
        // If the repository noted a job name that is too long, that is reported in place of the
        // exception's own message.
        if (repository.Overlong()) Fail(path + ": " + OverlongJobNameText(*repository.Overlong()));
        std::string folder = ConfigurationPath();
        // The attribute map is named only if a folder is configured.
        Fail(path + ": " + Utf8(e.Message()) +
             (folder.empty() ? "" : " (attribute map " + AttributeMapFile(folder) + ")"));
    }
    // The decoding may repeat a message per sample: each distinct line once, counted.
    std::map<std::string, int> counts;
    // The map sorts its lines; this list keeps the order in which they first appeared.
    std::vector<std::string> order;
    std::size_t start = 0;
    while (start < diagnostics.size()) {
        // A last line without a line break ends at the end of the text; start then lies beyond it
        // and the loop ends.
        std::size_t end = diagnostics.find('\n', start);
        if (end == std::string::npos) end = diagnostics.size();
        std::string line = diagnostics.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        // rfind with position 0 tests only the beginning of the line.
        if (resyncsShown && line.rfind("We are resyncing", 0) == 0) continue;
        // The count is 0 only at the first sight of a line. The lines A, B, A give the order A, B,
        // and A is shown with "(2 times)".
        if (counts[line]++ == 0) order.push_back(line);
    }
    for (const auto& line : order) {
        std::string text = path;
        text.append(": ").append(line);
        if (counts[line] > 1) text.append(" (").append(std::to_string(counts[line])).append(" times)");
        Warn(text);
    }
}

// The text encoding splits its lines at commas and has no escapes: a text holding a
// comma, a quote or a line break reads back cut there. One warning per such text.
void NoteCutTexts(const clsDatalogSample& sample, const std::string& outPath, std::vector<std::string>& warnings) {
    // Looks for the first character that cuts the text. In "Field 3, north" the comma is at index
    // 7, so the warning says that it reads back as "Field 3".
    auto check = [&](std::u16string_view text, const char* what) {
        const std::size_t at = text.find_first_of(u",\"\r\n");
        if (at == std::u16string_view::npos) return;
        const char16_t c = text[at];
        const char* name = c == u',' ? "a comma" : c == u'"' ? "a quote" : "a line break";
        warnings.push_back(outPath + ": the text encoding cannot hold " + name + ": " + what + " " +
                           JsonString(Utf8(text)) + " (variable " + std::to_string(sample.variableId) + " at " +
                           std::to_string(sample.timeStamp) + " ms) reads back as " +
                           JsonString(Utf8(text.substr(0, at))));
    };
    // The type code decides which class the sample is cast to, so it must be tested before the
    // cast. Samples of other types pass without a check.
    if (sample.TypeCode() == kTypeString) {
        check(static_cast<const clsStringDatalogSample&>(sample).text, "text");
    } else if (sample.TypeCode() == kTypeVariableDefinition) {
        const auto& d = static_cast<const clsVariableDefinitionDatalogSample&>(sample);
        check(d.logName, "variable name");
        check(d.auxText, "variable text");
    }
}

}  // namespace

// ---- info -------------------------------------------------------------------------------

int CmdInfo(const Arguments& argv) {
    // Goes over the file twice: its own walk counts samples, variables, times and resyncs, then
    // the repository decodes the jobs. Everything is gathered before the first line is printed, so
    // both formats show the same values.
    Args args("info", {"FILE [OPTIONS]"},
              "Describes one datalog (binary or text encoding): its size, the samples per data type, the "
              "variables it defines, its first and last time sample (ISO 8601 UTC), the resynchronisations "
              "after damage and the jobs found (through the attribute map that ConfigurationPath names).",
              argv);
    args.Value("--format", "-f", "text|json", "how the description is written", "text");
    args.Flag("--json", "", "the same as --format json");
    if (args.Parse()) return 0;
    const std::string format = args.Format({"text", "json"});
    args.ExpectPositional(1, 1, "the datalog FILE");
    const std::string path = args.Positional()[0];
    auto file = OpenDatalog(path);
    const bool text = file->IsText();

    // An ordered map, so the types are listed by their code and not by their first appearance.
    std::map<std::uint32_t, std::uint64_t> perType;
    struct Variable {
        std::uint32_t id;
        std::string name;
        std::uint32_t type;
    };
    std::vector<Variable> variables;
    // Left empty until a time sample comes, so that a file without one shows "-" or null and not a
    // time of zero.
    std::optional<double> firstTime, lastTime;
    std::uint64_t total = 0;
    std::string diagnostics;
    // Returns the number of resyncs; the text the reader prints meanwhile goes into diagnostics
    // and is shown after the walk.
    int resyncs = ForEachSample(*file, [&](const clsDatalogSample& s) {
        ++total;
        ++perType[s.TypeCode()];
        if (s.TypeCode() == kTypeVariableDefinition) {
            const auto& d = static_cast<const clsVariableDefinitionDatalogSample&>(s);
            // A copy, because the sample is const; the spaces at its end are cut off.
            std::u16string name = d.logName;
            while (!name.empty() && name.back() == u' ') name.pop_back();
            variables.push_back({d.definedId, Utf8(name), d.dataType});
        } else if (s.TypeCode() == kTypeTime) {
            double t = TimeOfSample(static_cast<const clsTimeDatalogSample&>(s));
            // First and last by their place in the file, not the smallest and largest time.
            if (!firstTime) firstTime = t;
            lastTime = t;
        }
    }, &diagnostics);
    // Closed before the repository loads the same path. The last good position is still asked for
    // afterwards.
    file->Close();
    // A file in which the reader finds bytes that are no sample and not one sample after
    // them is no datalog (an empty one, or one cut inside its first sample, is a datalog
    // with nothing in it yet, as a console may leave one).
    if (total == 0 && resyncs > 0)
        Fail(path + ": not a datalog: not one sample can be read from its " + std::to_string(FileSize(path)) +
             " bytes");
    WarnOfLines(path, diagnostics);
    const std::vector<std::string> warnings =
        DatalogWarnings(path, FileSize(path), total, file->LastGoodPosition(), text);
    // Printed here for both formats; the JSON carries the same list once more.
    PrintWarnings(warnings);

    JobNameRepository repository;
    // For a text datalog the repository stays empty, and so does the list of jobs. The true leaves
    // out the resync lines, which the walk above has already reported.
    if (!text) LoadRepository(repository, path, true);
    struct JobInfo {
        std::string name, start, end, farm, field, type;
        int intervals;
    };
    std::vector<JobInfo> jobs;
    for (std::int32_t j = 0; j < repository.GetJobCount(); ++j) {
        const clsJob& job = *repository.GetJob(j);
        jobs.push_back({Attribute(job, u"name"), SecondsText(Attribute(job, u"actual_data/start_time")),
                        SecondsText(Attribute(job, u"actual_data/end_time")), Attribute(job, u"ownership/farm/name"),
                        Attribute(job, u"ownership/farm_field/name"), Attribute(job, u"job_type"),
                        job.GetIntervalCount()});
    }
    const std::uint64_t size = FileSize(path);

    if (format == "json") {
        // The JSON is put together by hand: each text has to go through JsonString, and the
        // separator is written before each item but the first.
        std::string j = "{\"file\": " + JsonString(Shown(path)) + ", \"encoding\": " + JsonString(text ? "text" : "binary") +
                        ", \"size\": " + std::to_string(size) + ", \"samples\": " + std::to_string(total) +
                        ", \"samples_per_type\": {";
        bool first = true;
        for (const auto& [code, n] : perType) {
            j += first ? "" : ", ";
            j += JsonString(TypeName(code));
            j += ": ";
            j += std::to_string(n);
            first = false;
        }
        j += "}, \"variables\": [";
        for (std::size_t i = 0; i < variables.size(); ++i)
            j += std::string(i ? ", " : "") + "{\"id\": " + std::to_string(variables[i].id) + ", \"log_name\": " +
                 JsonString(variables[i].name) + ", \"data_type\": " + JsonString(TypeName(variables[i].type)) + "}";
        // A missing time is written as a bare null, not as a quoted text.
        j += "], \"first_time\": " + (firstTime ? JsonString(IsoTime(*firstTime)) : std::string("null")) +
             ", \"last_time\": " + (lastTime ? JsonString(IsoTime(*lastTime)) : std::string("null")) +
             ", \"resyncs\": " + std::to_string(resyncs) + ", \"warnings\": [";
        for (std::size_t i = 0; i < warnings.size(); ++i) j += (i ? ", " : "") + JsonString(Shown(warnings[i]));
        j += "], \"jobs\": [";
        for (std::size_t i = 0; i < jobs.size(); ++i)
            j += std::string(i ? ", " : "") + "{\"name\": " + JsonString(jobs[i].name) + ", \"type\": " +
                 JsonString(jobs[i].type) + ", \"farm\": " + JsonString(jobs[i].farm) + ", \"field\": " +
                 JsonString(jobs[i].field) + ", \"start\": " + JsonString(jobs[i].start) + ", \"end\": " +
                 JsonString(jobs[i].end) + ", \"intervals\": " + std::to_string(jobs[i].intervals) + "}";
        j += "]}\n";
        Write(j);
        return 0;
    }
    Print("file        %s (%s encoding)\n", Shown(path).c_str(), text ? "text" : "binary");
    Print("size        %llu bytes\n", static_cast<unsigned long long>(size));
    Print("samples     %llu\n", static_cast<unsigned long long>(total));
    for (const auto& [code, n] : perType) Print("  %-10s %llu\n", TypeName(code), static_cast<unsigned long long>(n));
    Print("variables   %zu\n", variables.size());
    for (const auto& v : variables) Print("  %-10u %-24s %s\n", v.id, v.name.c_str(), TypeName(v.type));
    Print("first time  %s\n", firstTime ? IsoTime(*firstTime).c_str() : "-");
    Print("last time   %s\n", lastTime ? IsoTime(*lastTime).c_str() : "-");
    Print("resyncs     %d\n", resyncs);
    // Tells jobs that were not looked for from a binary file that has none, which shows 0.
    if (text) {
        Print("jobs        (the module reads binary datalogs only; convert the file first)\n");
    } else {
        Print("jobs        %zu\n", jobs.size());
        for (const auto& job : jobs)
            Print("  %s: %s, farm %s, field %s, %s to %s, %d interval%s\n", job.name.c_str(),
                  job.type.empty() ? "-" : job.type.c_str(), job.farm.empty() ? "-" : job.farm.c_str(),
                  job.field.empty() ? "-" : job.field.c_str(), job.start.c_str(), job.end.c_str(), job.intervals,
                  job.intervals == 1 ? "" : "s");
    }
    return 0;
}

// ---- dump and convert ----------------------------------------------------------------------

int CmdDump(const Arguments& argv) {
    Args args("dump", {"FILE [OPTIONS]"},
              "Prints every sample of a datalog (binary or text) in the text encoding, one line each: time "
              "stamp, variable identifier, then the payload's fields.",
              argv);
    args.Value("--format", "-f", "text", "the text encoding, one sample a line (the only one)", "text");
    if (args.Parse()) return 0;
    // Called for its check alone: there is one format, so the result is not needed.
    args.Format({"text"});  // the text encoding, one sample a line
    args.ExpectPositional(1, 1, "the datalog FILE");
    auto file = OpenDatalog(args.Positional()[0]);
    std::FILE* out = Out();
    std::string diagnostics;
    ForEachSample(*file, [&](const clsDatalogSample& s) {
        // The two fields common to all samples are written here; WriteText adds those that depend
        // on the type.
        std::fprintf(out, "%u,%u,", s.timeStamp, s.variableId);
        s.WriteText(out);
    }, &diagnostics);
    // The reader's messages come after the samples, as warnings, and not between the lines of the
    // dump.
    WarnOfLines(args.Positional()[0], diagnostics);
    return 0;
}

int CmdConvert(const Arguments& argv) {
    Args args("convert", {"IN OUT --to text|binary"},
              "Converts a datalog between the binary encoding (what the console records) and the text "
              "encoding (one sample per line). Damaged stretches are skipped as the reader skips them.",
              argv);
    args.Value("--to", "", "text|binary", "the encoding OUT is written in (needed)");
    if (args.Parse()) return 0;
    args.ExpectPositional(2, 2, "IN and OUT");
    auto to = args.Get("--to");
    // The direction is not guessed from the input, so the option has to be given.
    if (!to) Usage("convert: missing --to text|binary");
    if (*to != "text" && *to != "binary") Usage("convert: --to must be text or binary, not '" + *to + "'");
    const std::string in = args.Positional()[0], outPath = args.Positional()[1];
    // OUT is opened for writing while IN is still being read, so one file cannot serve as both.
    if (AbsolutePath(in) == AbsolutePath(outPath)) Usage("convert: IN and OUT are the same file");
    // IN is opened before OUT is created, so an IN that cannot be opened does not cost an existing
    // OUT its content.
    auto file = OpenDatalog(in);
    std::unique_ptr<clsDatalogFile> out;
    if (*to == "text") out = std::make_unique<clsTextDatalogFile>();
    else out = std::make_unique<clsBinaryDatalogFile>();
    // Cleared so that an older error is not reported as the reason. If the open fails without
    // setting errno, EINVAL stands in.
    errno = 0;
    if (!out->OpenForWrite(Utf16(outPath))) Fail(outPath + ": cannot write: " + std::strerror(errno ? errno : EINVAL));
    bool ok = true;
    std::uint64_t n = 0;
    std::vector<std::string> cut;
    std::string diagnostics;
    ForEachSample(*file, [&](const clsDatalogSample& s) {
        // The write stands on the left of && so that it is still made after an earlier failure; ok
        // stays false once one write has failed.
        ok = out->WriteSample(s) && ok;
        ++n;
        // Only the text encoding cuts texts at these characters, so the binary one needs no check.
        if (*to == "text") NoteCutTexts(s, outPath, cut);
    }, &diagnostics);
    out->Close();
    WarnOfLines(in, diagnostics);
    // Comes after the close and before the success line, so a failed write is not followed by a
    // count of samples.
    if (!ok) Fail(outPath + ": write error");
    PrintWarnings(cut);
    Status("wrote %llu samples to %s (%s)\n", static_cast<unsigned long long>(n), outPath.c_str(), to->c_str());
    return 0;
}

// ---- job XML and schema --------------------------------------------------------------------

namespace {
// A job name made safe as a part of a file name.
std::string SafeName(const std::string& name) {
    // Works byte by byte: "Nord/Feld 3" becomes "Nord_Feld_3". Different names can come out the
    // same, so the caller has to add something that tells them apart.
    std::string out;
    // The unsigned char matters: isalnum is undefined for the negative values that a plain char
    // can have.
    for (unsigned char c : name) out += (std::isalnum(c) || c == '-' || c == '.' || c == '_') ? static_cast<char>(c) : '_';
    while (!out.empty() && out.front() == '.') out.erase(out.begin());
    // Reached by an empty name and by one made of dots alone, such as "..", once the leading dots
    // are gone.
    if (out.empty()) out = "job";
    return out.substr(0, 80);
}
}  // namespace

// Each datalog is loaded and its jobs are saved before the next one is begun, so a failure midway
// leaves the files saved up to then in OUTDIR.
int CmdJobXml(const Arguments& argv) {
    Args args("job-xml", {"MEDIUM OUTDIR"},
              "Loads every datalog of MEDIUM (through the attribute map that ConfigurationPath names) and "
              "saves each job found as an XML file in OUTDIR, named after its datalog, its index and its name.",
              argv);
    if (args.Parse()) return 0;
    args.ExpectPositional(2, 2, "MEDIUM and OUTDIR");
    const std::string medium = args.Positional()[0], outDir = args.Positional()[1];
    std::vector<std::string> datalogs = DatalogsOf(medium);
    // Only a folder without datalogs is an error; datalogs that hold no jobs end in a note further
    // down.
    if (IsDirectory(medium) && datalogs.empty()) Fail(medium + ": no datalogs (*.acf) in this folder");
    // Done before OUTDIR is made, so that a failing check leaves no empty folder behind.
    // LoadRepository asks again, but the check has then been done.
    CheckConfiguredAttributeMap();
    MakeDirectories(outDir);
    int saved = 0;
    for (const auto& path : datalogs) {
        // A new repository for each datalog, so the job index in the file names starts at 0 for
        // each.
        JobNameRepository repository;
        LoadRepository(repository, path);
        for (std::int32_t j = 0; j < repository.GetJobCount(); ++j) {
            clsJob& job = *repository.GetJob(j);
            // Job 0 named "Wheat 24" in log1.acf is saved as log1-0-Wheat_24.xml. The index keeps
            // two jobs of the same name in one datalog apart.
            std::string name = SafeName(StemOf(path)) + "-" + std::to_string(j) + "-" + SafeName(Attribute(job, u"name")) + ".xml";
            std::string target = JoinPath(outDir, name);
            try {
                job.Save(Utf16(target));
            } catch (const CTELOException& e) {
                Fail(target + ": " + Utf8(e.Message()));
            }
            Status("%s\n", target.c_str());
            ++saved;
        }
    }
    // Goes to standard error and leaves the exit code at 0: a medium without jobs is no failure.
    if (saved == 0 && !Quiet()) std::fprintf(stderr, "vexa: note: %s holds no jobs\n", Shown(medium).c_str());
    return 0;
}

int CmdSchema(const Arguments& argv) {
    Args args("schema", {"FILE"}, "Writes the XDR schema of the job model to FILE.", argv);
    if (args.Parse()) return 0;
    args.ExpectPositional(1, 1, "the output FILE");
    try {
        // The writer reports failure by an exception, which is turned into the command's own
        // message with the name of the file.
        clsJobSchemaWriter().WriteSchema(Utf16(args.Positional()[0]));
    } catch (const CTELOException& e) {
        Fail(args.Positional()[0] + ": " + Utf8(e.Message()));
    }
    Status("wrote %s\n", args.Positional()[0].c_str());
    return 0;
}

// ---- job file ------------------------------------------------------------------------------

int CmdJobFile(const Arguments& argv) {
    // The layout read here is the five letters HRVX3, two 16-bit numbers, then records up to the
    // end of the file: a 32-bit tag and five texts, each ended by a zero byte. All records are
    // read before the first is printed, so a damaged file gives no partial list.
    Args args("jobfile", {"FILE.hx3 [OPTIONS]"},
              "Lists the records of a console job file: name, reference, farm, field and the name of the "
              "level-0x100 node. Texts are read in the ANSI code page ($KRYQEL_ANSI_CODEPAGE, else "
              "Windows-1252).",
              argv);
    args.Value("--format", "-f", "table|json", "how the records are listed", "table");
    args.Flag("--json", "", "the same as --format json");
    if (args.Parse()) return 0;
    const std::string format = args.Format({"table", "json"});
    args.ExpectPositional(1, 1, "the job file FILE.hx3");
    const std::string path = args.Positional()[0];
    std::string bytes = ReadFile(path);
    // The size is tested first, since the two numbers are taken from bytes 5 to 8.
    if (bytes.size() < 9 || bytes.compare(0, 5, "HRVX3") != 0) Fail(path + ": not a console job file (no HRVX3 header)");
    // Low byte first: the bytes 02 01 give 0x0102, or 258. Without the unsigned char, a byte above
    // 0x7F would become negative and spoil the upper bits.
    unsigned v1 = static_cast<unsigned char>(bytes[5]) | static_cast<unsigned char>(bytes[6]) << 8;
    unsigned v2 = static_cast<unsigned char>(bytes[7]) | static_cast<unsigned char>(bytes[8]) << 8;
    std::vector<std::array<std::string, 5>> records;
    // The first byte after the header. A file that ends there is valid and has no records.
    std::size_t at = 9;
    while (at < bytes.size()) {
        // At least the four bytes of the tag must be left. The messages count records from 1,
        // hence the + 1.
        if (bytes.size() - at < 4) Fail(path + ": record " + std::to_string(records.size() + 1) + " is cut short");
        std::uint32_t tag = 0;
        // Low byte first again: 01 00 00 00 gives 1.
        for (int i = 0; i < 4; ++i) tag |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        // A record has no length field, so one with another tag cannot be stepped over and the
        // reading stops.
        if (tag != 1) Fail(path + ": record " + std::to_string(records.size() + 1) + " has tag " + std::to_string(tag));
        at += 4;
        std::array<std::string, 5> fields;
        for (auto& field : fields) {
            std::size_t end = bytes.find('\0', at);
            // A text has at most 15 bytes before its zero. One without an end, or longer, means
            // that the reading has lost its place.
            if (end == std::string::npos || end - at > 15)
                Fail(path + ": record " + std::to_string(records.size() + 1) + " is damaged");
            // For a text of 4 bytes at position 13, end is 17 and the next text begins at 18. The
            // bytes are converted from the ANSI code page, so the result may be longer than 15.
            field = FromAnsi(std::string_view(bytes).substr(at, end - at));
            at = end + 1;
        }
        records.push_back(fields);
    }
    // In the order of the fields in the file; they are the keys of the JSON. The table's heading
    // repeats them in its own line and has to be changed along with them.
    static const char* kNames[] = {"name", "ref", "farm", "field", "level100"};
    if (format == "json") {
        std::string j = "{\"version\": [" + std::to_string(v1) + ", " + std::to_string(v2) + "], \"records\": [";
        for (std::size_t i = 0; i < records.size(); ++i) {
            j += i ? ",\n  {" : "\n  {";
            for (int k = 0; k < 5; ++k) j += std::string(k ? ", " : "") + JsonString(kNames[k]) + ": " + JsonString(records[i][k]);
            j += "}";
        }
        // Without records the bracket closes on the same line, which gives an empty array.
        j += records.empty() ? "]}\n" : "\n]}\n";
        Write(j);
        return 0;
    }
    Print("%s: version %u.%u, %zu record%s\n", path.c_str(), v1, v2, records.size(), records.size() == 1 ? "" : "s");
    Print("%-16s %-16s %-16s %-16s %s\n", "name", "ref", "farm", "field", "level100");
    for (const auto& r : records)
        Print("%-16s %-16s %-16s %-16s %s\n", r[0].c_str(), r[1].c_str(), r[2].c_str(), r[3].c_str(), r[4].c_str());
    return 0;
}

}  // namespace vexa
