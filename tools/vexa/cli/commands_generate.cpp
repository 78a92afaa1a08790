// vexa generate: its arguments; medium/generator.cpp makes the medium.
#include <cstdint>
#include <string>

#include "tools/vexa/base/console.h"
#include "tools/vexa/cli/args.h"
#include "tools/vexa/cli/commands.h"
#include "tools/vexa/medium/generator.h"

namespace vexa {

// Turns the command line of vexa generate into a MediumOptions and hands it, with the one
// positional folder, to GenerateMedium. The numeric options are read against the ranges their help
// texts state, so generation starts with checked values.
int CmdGenerate(const Arguments& argv) {
    Args args("generate", {"OUTDIR [OPTIONS]"},
              "Writes a synthetic console medium: datalogs in OUTDIR/medium, each of a sprayer working a "
              "field in passes, with two jobs each, and the matching OUTDIR/config/a2_attribute_map.xml. The "
              "same seed gives the same files.",
              argv);
    args.Value("--files", "", "N", "the number of datalogs, from 1 to 999", "2");
    args.Value("--minutes", "", "M", "the minutes each datalog covers, from 0.5 to 4320", "10");
    args.Value("--hz", "", "F", "the samples a second, from 0.1 to 100", "5");
    args.Value("--seed", "", "S", "the seed of the random numbers, from 0 to 4294967295", "1");
    if (args.Parse()) return 0;
    args.ExpectPositional(1, 1, "the folder OUTDIR");
    MediumOptions options;
    options.files = static_cast<int>(args.Number("--files", 2, 1, 999));
    // 60 * 24 * 3 is 4320 minutes, three days; the help text above repeats this limit and must
    // change with it.
    options.minutes = args.Number("--minutes", 10, 0.5, 60 * 24 * 3);
    options.hz = args.Number("--hz", 5, 0.1, 100);
    options.seed = static_cast<std::uint64_t>(args.Number("--seed", 1, 0, 4294967295.0));
    // The cast to int above drops a fraction, so the text is read again and compared: 2.5 became 2
    // and is refused, while 3.0 passes. Without the option the default 2 needs no check.
    if (args.Get("--files") && std::stod(*args.Get("--files")) != options.files)
        Usage("generate: --files must be a whole number");
    GenerateMedium(args.Positional()[0], options);
    return 0;
}

}  // namespace vexa
