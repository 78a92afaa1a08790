// vexa generate: its arguments; medium/generator.cpp makes the medium.
#include <cstdint>
#include <string>

#include "tools/vexa/base/console.h"
#include "tools/vexa/cli/args.h"
#include "tools/vexa/cli/commands.h"
#include "tools/vexa/medium/generator.h"

namespace vexa {

int CmdGenerate(const Arguments& argv) {
    Args args("generate",
              "usage: vexa generate OUTDIR [--files N] [--minutes M] [--hz F] [--seed S]\n"
              "\n"
              "Writes a synthetic console medium: N datalogs (default 2) in OUTDIR/medium, each M minutes\n"
              "(default 10) of a sprayer working a field in passes, logged at F Hz (default 5), with two\n"
              "jobs each; and the matching OUTDIR/config/a2_attribute_map.xml. The same seed (default 1)\n"
              "gives the same files.\n",
              argv);
    args.Value("--files");
    args.Value("--minutes");
    args.Value("--hz");
    args.Value("--seed");
    if (args.Parse()) return 0;
    args.ExpectPositional(1, 1, "the folder OUTDIR");
    MediumOptions options;
    options.files = static_cast<int>(args.Number("--files", 2, 1, 999));
    options.minutes = args.Number("--minutes", 10, 0.5, 60 * 24 * 3);
    options.hz = args.Number("--hz", 5, 0.1, 100);
    options.seed = static_cast<std::uint64_t>(args.Number("--seed", 1, 0, 4294967295.0));
    if (args.Get("--files") && std::stod(*args.Get("--files")) != options.files)
        Usage("generate: --files must be a whole number");
    GenerateMedium(args.Positional()[0], options);
    return 0;
}

}  // namespace vexa
