// vexa: the command-line host of the kryQEL1 module.

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>

#include "kry_version.h"
#include "platform/platform.h"
#include "tools/vexa/base/console.h"
#include "tools/vexa/base/progress_line.h"
#include "tools/vexa/base/temp_file.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/cli/commands.h"
#include "tools/vexa/host/task_view.h"

namespace {

struct Command {
    const char* name;
    int (*run)(const vexa::Arguments&);
    const char* summary;
};

constexpr Command kCommands[] = {
    {"register", vexa::CmdRegister, "register (or --unregister) the module in the registry store"},
    {"config", vexa::CmdConfig, "show the configuration; 'config attribute-map DIR' sets the decoder folder"},
    {"scan", vexa::CmdScan, "list the tasks of a medium"},
    {"import", vexa::CmdImport, "import the new tasks of a medium into the store (GeoPackage), CSV and GeoJSON"},
    {"batches", vexa::CmdBatches, "list the batches of a store, one per import"},
    {"forget", vexa::CmdForget, "remove a batch from a store, with everything only it holds"},
    {"check", vexa::CmdCheck, "check a store: the file, its keys, its spatial indexes, its counts"},
    {"export", vexa::CmdExport, "write the records of a store's batches as CSV and GeoJSON, as their import did"},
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

void PrintUsage(std::FILE* out) {
    std::fputs("usage: vexa [--version] [--help] [-q|-v] COMMAND [ARGS]\n"
               "\n"
               "Reads console media through the kryQEL1 module, as the farm-office application does.\n"
               "\n"
               "commands:\n",
               out);
    for (const Command& c : kCommands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fputs("\n"
#ifdef _WIN32
               "Each command has --help. The module is registered in the Windows registry.\n"
#else
               "Each command has --help. The registry store is $KRYQEL_REGISTRY when set.\n"
#endif
               "Every command takes -q/--quiet (errors and warnings only on stderr) and -v/--verbose.\n"
               "Data goes to standard output; status, warnings and errors to stderr.\n"
               "Exit codes: 0 done, 1 failure, 2 bad usage, 128 + N when signal N stopped an import.\n",
               out);
}


}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C");
    vexa::SetupOutput();
    // A signal that ends vexa takes its temporary files with it.
    vexa::RemoveTemporaryFilesOnSignals();
    std::vector<std::string> argument = vexa::CommandLine(argc, argv);
    // -q/--quiet and -v/--verbose may also come before the command.
    std::vector<std::string> common;
    while (argument.size() > 1 && (argument[1] == "-q" || argument[1] == "--quiet" || argument[1] == "-v" ||
                                   argument[1] == "--verbose")) {
        common.push_back(argument[1]);
        argument.erase(argument.begin() + 1);
    }
    int code = 2;
    try {
        if (argument.size() < 2) {
            PrintUsage(stderr);
            return 2;
        }
        const char* arg = argument[1].c_str();
        if (std::strcmp(arg, "--version") == 0) {
            vexa::Print("%d.%d.%d.%d\n", KRY_VERSION_MAJOR, KRY_VERSION_MINOR, KRY_VERSION_PATCH, KRY_VERSION_BUILD);
            std::fflush(vexa::Out());
            CoInitialize(nullptr);
            vexa::PrintModuleVersion();
            code = 0;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            PrintUsage(vexa::Out());
            code = 0;
        } else {
            const Command* command = nullptr;
            for (const Command& c : kCommands)
                if (std::strcmp(c.name, arg) == 0) command = &c;
            if (!command) vexa::Usage(std::string("unknown command or option '") + arg + "' (see vexa --help)");
            CoInitialize(nullptr);
            vexa::Arguments rest(argument.begin() + 2, argument.end());
            rest.insert(rest.begin(), common.begin(), common.end());
            code = command->run(rest);
        }
    } catch (const vexa::Failure& f) {
        std::fflush(vexa::Out());
        vexa::ClearProgressLine();
        std::fprintf(stderr, "vexa: %s\n", vexa::Shown(f.message).c_str());
        code = f.code;
    } catch (const std::exception& e) {
        std::fflush(vexa::Out());
        vexa::ClearProgressLine();
        std::fprintf(stderr, "vexa: unexpected error: %s\n", vexa::Shown(e.what()).c_str());
        code = 1;
    }
    errno = 0;
    if ((std::fflush(vexa::Out()) != 0 || std::ferror(vexa::Out())) && code == 0) {
        std::fprintf(stderr, "vexa: cannot write to standard output: %s\n", std::strerror(errno ? errno : EIO));
        code = 1;
    }
    std::fflush(stdout);
    return code;
}
