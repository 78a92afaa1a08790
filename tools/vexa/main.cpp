// vexa: the command-line host of the kryQEL1 module.

#include "kry_version.h"

#include <cstdio>
#include <cstring>

namespace {

// Looks only at the first argument: a version or help request prints to stdout and exits with 0,
// while no argument or an unknown one writes to stderr and exits with 2.
constexpr char kUsage[] =
    "usage: vexa [--version] [--help] COMMAND [ARGS]\n"
    "\n"
    "Reads console media through the kryQEL1 module.\n"
    "\n"
    "options:\n"
    "  --version   print the module's version and exit\n"
    "  --help      print this help and exit\n";

void PrintVersion() {
    std::printf("%d.%d.%d.%d\n", KRY_VERSION_MAJOR, KRY_VERSION_MINOR, KRY_VERSION_PATCH, KRY_VERSION_BUILD);
}

}  // namespace

int main(int argc, char** argv) {
    // argv[1] is read below only because this return covers the case without arguments.
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* arg = argv[1];
    if (std::strcmp(arg, "--version") == 0) {
        PrintVersion();
        return 0;
    }
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fprintf(stderr, "vexa: unknown command or option '%s' (see vexa --help)\n", arg);
    return 2;
}
