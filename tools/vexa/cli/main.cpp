// vexa: the command-line host of the kryQEL1 module.

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "kry_version.h"
#include "platform/platform.h"
#include "tools/vexa/base/console.h"
#include "tools/vexa/base/progress_line.h"
#include "tools/vexa/base/temp_file.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/cli/args.h"
#include "tools/vexa/cli/commands.h"
#include "tools/vexa/host/task_view.h"

namespace {

// One entry of the command table: the word typed after vexa, the function that runs it with the
// remaining arguments and returns the exit status, and the line shown in the help.
struct Command {
    const char* name;
    int (*run)(const vexa::Arguments&);
    const char* summary;
};

// The single list behind lookup, usage text and error messages: an entry added here shows up in
// all three, in this order. "help" is not an entry, because main and Help treat it themselves.
constexpr Command kCommands[] = {
    {"register", vexa::CmdRegister, "register (or --unregister) the module in the registry store"},
    {"config", vexa::CmdConfig, "show the configuration; 'config attribute-map DIR' sets the decoder folder"},
    {"scan", vexa::CmdScan, "list the tasks of a medium"},
    {"import", vexa::CmdImport, "import the new tasks of a medium into the store (GeoPackage), CSV and GeoJSON"},
    {"batches", vexa::CmdBatches, "list the batches of a store, one per import"},
    {"forget", vexa::CmdForget, "remove a batch from a store, with everything only it holds"},
    {"check", vexa::CmdCheck, "check a store: the file, its keys, its spatial indexes, its counts"},
    {"export", vexa::CmdExport, "write the records of a store's batches as CSV and GeoJSON, as their import did"},
    {"export-isoxml", vexa::CmdExportIsoxml, "write a store's tasks as an ISOXML task data set with time logs"},
    {"copy", vexa::CmdCopy, "copy the batches of one store into another (a GeoPackage into the team's server store)"},
    {"report", vexa::CmdReport, "write the store's tasks as an HTML report with maps (or one map as SVG)"},
    {"publish", vexa::CmdPublish, "write a console job file from a JSON data set"},
    {"jobfile", vexa::CmdJobFile, "list the records of a console job file"},
    {"info", vexa::CmdInfo, "describe one datalog"},
    {"dump", vexa::CmdDump, "print every sample of a datalog in the text encoding"},
    {"convert", vexa::CmdConvert, "convert a datalog between the binary and the text encoding"},
    {"generate", vexa::CmdGenerate, "write a synthetic medium and its attribute map"},
    {"job-xml", vexa::CmdJobXml, "save every job of a medium as an XML file"},
    {"schema", vexa::CmdSchema, "write the XDR schema of the job model"},
};

// The names of the commands, for a message: "register, config, ... and schema".
std::string CommandNames() {
    std::string names;
    const std::size_t n = sizeof kCommands / sizeof kCommands[0];
    // The separator goes before each name: nothing for the first, " and " for the last, ", " for
    // the others. Three names a, b, c would give "a, b and c".
    for (std::size_t i = 0; i < n; ++i) names.append(i == 0 ? "" : i + 1 == n ? " and " : ", ").append(kCommands[i].name);
    return names;
}

// Matches the whole name, case included, and returns a pointer into the static table, or null when
// nothing matches. Callers must test for null before they use run.
const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// The stream is a parameter because help that was asked for goes to Out() with status 0, while a
// call without a command gets the same text on stderr with status 2.
void PrintUsage(std::FILE* out) {
    std::string text =
        "Usage: vexa [-q|-v] COMMAND [ARGS]\n"
        "  or:  vexa help [COMMAND]\n"
        "  or:  vexa --version\n"
        "\n";
    text.append(vexa::Wrapped(
        "Reads console media through the kryQEL1 module, as the farm-office application does: lists the "
        "tasks of a medium, imports them into a store (a GeoPackage) and writes their records as CSV, "
        "GeoJSON and an HTML report with maps. Data goes to standard output; status lines, warnings and "
        "errors to stderr. The exit status is 0 when done, 1 on a failure, 2 for bad usage and 128 + N "
        "when signal N stopped vexa."));
    text.append("\nCommands:\n");
    for (const Command& c : kCommands) text.append(vexa::HelpEntry(c.name, c.summary, 13));
    text.append("\nOptions:\n");
    text.append(vexa::HelpEntry("    --version", "vexa's version, then the module it would load, its version and its file"));
    text.append(vexa::CommonOptionsHelp());
    text.append(vexa::Wrapped(
#ifdef _WIN32
        "Every command takes -q, -v and -h, also before its name; 'vexa help COMMAND' (or 'vexa COMMAND "
        "--help') shows its options. The module is registered in the Windows registry."
#else
        "Every command takes -q, -v and -h, also before its name; 'vexa help COMMAND' (or 'vexa COMMAND "
        "--help') shows its options. The registry store is $KRYQEL_REGISTRY when set."
#endif
        ));
    std::fputs(text.c_str(), out);
}

// vexa help [COMMAND]: the help of vexa, or of the command named (as COMMAND --help).
int Help(const vexa::Arguments& rest, const std::vector<std::string>& common) {
    if (rest.empty()) {
        PrintUsage(vexa::Out());
        return 0;
    }
    // Only one command can be named; the message quotes the first surplus word, rest[1].
    if (rest.size() > 1) vexa::Usage("help: unexpected argument '" + rest[1] + "' (vexa help COMMAND)");
    // Has to come before the lookup: "help" is not in kCommands, so "vexa help help" would
    // otherwise be reported as an unknown command.
    if (rest[0] == "help") {
        PrintUsage(vexa::Out());
        return 0;
    }
    const Command* command = FindCommand(rest[0]);
    // Usage must not return here, since command is null and is dereferenced below.
    if (!command) vexa::Usage("help: unknown command '" + rest[0] + "'; the commands are " + CommandNames());
    // Options given before "help" are passed on ahead of --help: "vexa -q help scan" runs scan
    // with -q --help. This path does not call CoInitialize, so a command has to answer --help
    // without counting on it.
    vexa::Arguments arguments(common.begin(), common.end());
    arguments.push_back("--help");
    return command->run(arguments);
}

}  // namespace

int main(int argc, char** argv) {
    // Pins the C locale, so that C library formatting uses a decimal point and case conversion
    // changes only ASCII letters, whatever the user's environment says.
    std::setlocale(LC_ALL, "C");
    vexa::SetupOutput();
    // A signal that ends vexa takes its temporary files with it.
    vexa::RemoveTemporaryFilesOnSignals();
    std::vector<std::string> argument = vexa::CommandLine(argc, argv);
    // -q/--quiet and -v/--verbose may also come before the command.
    std::vector<std::string> common;
    // Index 0 is the program's name, so the options are taken from index 1. Each erase moves the
    // next word into that place: "vexa -q -v scan DIR" leaves "vexa scan DIR", with -q and -v in
    // common in the order typed.
    while (argument.size() > 1 && (argument[1] == "-q" || argument[1] == "--quiet" || argument[1] == "-v" ||
                                   argument[1] == "--verbose")) {
        common.push_back(argument[1]);
        argument.erase(argument.begin() + 1);
    }
    int code = 2;
    try {
        // Tested after the options are taken off, so "vexa -q" alone ends here too.
        if (argument.size() < 2) {
            PrintUsage(stderr);
            return 2;
        }
        const char* arg = argument[1].c_str();
        if (std::strcmp(arg, "--version") == 0) {
            vexa::Print("%d.%d.%d.%d\n", KRY_VERSION_MAJOR, KRY_VERSION_MINOR, KRY_VERSION_PATCH, KRY_VERSION_BUILD);
            // vexa's own version leaves the buffer before COM and the module come into play, so it
            // is shown whatever happens after.
            std::fflush(vexa::Out());
            CoInitialize(nullptr);
            vexa::PrintModuleVersion();
            code = 0;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            PrintUsage(vexa::Out());
            code = 0;
        } else if (std::strcmp(arg, "help") == 0) {
            code = Help(vexa::Arguments(argument.begin() + 2, argument.end()), common);
        } else {
            const Command* command = FindCommand(arg);
            // As in Help, the lines below rely on Usage not returning for a null command.
            if (!command) vexa::Usage(std::string("unknown command or option '") + arg + "' (see vexa --help)");
            CoInitialize(nullptr);
            vexa::Arguments rest(argument.begin() + 2, argument.end());
            // The leading options go in front of the command's own, as if typed right after its
            // name: "vexa -q scan -v" runs scan with -q -v.
            rest.insert(rest.begin(), common.begin(), common.end());
            code = command->run(rest);
        }
    } catch (const vexa::Failure& f) {
        // Data already written is flushed first, then the progress line is cleared, so that the
        // message follows the output and does not land on a half-drawn status line.
        std::fflush(vexa::Out());
        vexa::ClearProgressLine();
        std::fprintf(stderr, "vexa: %s\n", vexa::Shown(f.message).c_str());
        // The thrower chooses the exit status; any other exception ends with 1.
        code = f.code;
    } catch (const std::exception& e) {
        std::fflush(vexa::Out());
        vexa::ClearProgressLine();
        std::fprintf(stderr, "vexa: unexpected error: %s\n", vexa::Shown(e.what()).c_str());
        code = 1;
    }
    // Cleared so that the message below reports only an error of this flush. If an earlier write
    // failed and the flush itself sets no errno, ferror still reveals it and EIO stands in as the
    // reason.
    errno = 0;
    // Output may fail only when the buffer is written out, on a full disk for instance, so a
    // command that returned 0 can still end with 1 here. A code that is already nonzero is kept
    // and no second message is added.
    if ((std::fflush(vexa::Out()) != 0 || std::ferror(vexa::Out())) && code == 0) {
        std::fprintf(stderr, "vexa: cannot write to standard output: %s\n", std::strerror(errno ? errno : EIO));
        code = 1;
    }
    std::fflush(stdout);
    return code;
}
