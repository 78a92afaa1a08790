// vexa report: the store's tasks as one self-contained HTML page, or one task's map as SVG.
#include <cstdio>
#include <ctime>
#include <utility>

#include "kry_version.h"
#include "tools/vexa/base/console.h"
#include "tools/vexa/base/files.h"
#include "tools/vexa/base/output_file.h"
#include "tools/vexa/base/text.h"
#include "tools/vexa/cli/args.h"
#include "tools/vexa/cli/commands.h"
#include "tools/vexa/report/report_render.h"
#include "tools/vexa/cli/store_name.h"
#include "tools/vexa/report/report_store.h"
#include "tools/vexa/store/open_store.h"

namespace vexa {

namespace {

std::string Version() {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", KRY_VERSION_MAJOR, KRY_VERSION_MINOR, KRY_VERSION_PATCH,
                  KRY_VERSION_BUILD);
    return buffer;
}

}  // namespace

int CmdReport(const Arguments& argv) {
    Args args("report", {"STORE [OPTIONS]"},
              "Writes the tasks of STORE as one HTML page that opens offline and prints on A4, one task a "
              "page: per batch and task a summary, a map of each track colored by a channel chosen in the "
              "page (by default an application rate, else \"in operation\"), a chart per channel, and each "
              "point's time and values under the pointer. The store is only read.",
              argv);
    args.Value("--output", "-o", "FILE", "the file to write, '-' for standard output",
               "report.html, or report.svg for --format svg");
    args.Value("--batch", "", "N", "the tasks of this batch alone, by the number vexa batches lists", "every batch");
    args.Value("--task", "-t", "ID", "a task to show, by its number in the store or its id (vexa scan); an id that several batches "
               "hold (a medium imported again) takes the task of the latest; repeat it for more",
               "every task");
    args.Value("--color-by", "", "CHANNEL", "the channel the tracks are first colored by (in any case), or \"in operation\"",
               "the first application rate");
    args.Value("--format", "-f", "html|svg", "html: the page; svg: the map of the one task selected, for documents",
               "html");
    args.Flag("--overwrite", "-O", "replace an existing FILE (without it one is refused)");
    if (args.Parse()) return 0;
    args.ExpectPositional(1, 1, "the store STORE");
    const std::string store = args.Positional()[0];
    if (IsServerStoreName(store)) ExpectStoreName("report", "STORE", store);
    const std::string format = args.Get("--format").value_or("html");
    if (format != "html" && format != "svg") Usage("report: --format " + format + ": not html or svg");
    report::Selection selection;
    if (auto batch = args.Get("--batch")) {
        // A batch number as vexa batches lists them; whether the store has it is told
        // with the batches it has.
        std::int64_t n = 0;
        const bool whole = !batch->empty() && batch->size() < 19 &&
                           batch->find_first_not_of("0123456789") == std::string::npos;
        if (whole) n = std::stoll(*batch);
        if (!whole || n < 1) {
            std::string message = "report: --batch ";
            message.append(*batch).append(": not a batch number (vexa batches ").append(store).append(" lists them)");
            Usage(message);
        }
        selection.batch = n;
    }
    selection.tasks = args.All("--task");
    selection.colorBy = args.Get("--color-by").value_or("");
    selection.oneTask = format == "svg";
    const std::string output = args.Get("--output").value_or(format == "svg" ? "report.svg" : "report.html");
    // The report is a file of its own: not the store, under whatever name, nor its journal.
    if (auto same = SameFile({"the store", store}, {{"-o", output}})) {
        std::string message = "report: -o ";
        message.append(output).append(" and ").append(same->second.label).append(" ").append(same->second.path);
        Usage(message.append(" are the same file"));
    }
    // The output is checked before the store is read (an existing file, a missing
    // folder), and opened only once everything the arguments name was found: a bad
    // argument leaves no file behind and the old one as it was.
    OutputFile out(output, "-o", args.Has("--overwrite"));

    std::vector<std::string> notes;
    report::Report model = report::LoadReport(store, selection, &notes);
    if (!Quiet())
        for (const std::string& note : notes) std::fprintf(stderr, "vexa: note: %s\n", Shown(note).c_str());

    report::RenderOptions options;
    options.colorBy = selection.colorBy;
    options.generatedAt = IsoTime(static_cast<double>(std::time(nullptr)));
    options.version = Version();
    std::vector<const report::Task*> tasks;
    for (const auto& b : model.batches)
        for (const auto& t : b.tasks) tasks.push_back(&t);

    const std::string text =
        format == "svg" ? report::RenderTaskSvg(*tasks.front(), options) : report::RenderHtml(model, options);
    out.Open();
    out.Put(text);
    out.Close();
    out.Place();
    // What was written, unless it went to standard output itself.
    if (out.IsStandardOutput()) return kExitOk;
    if (format == "svg") {
        std::int64_t batch = 0;
        for (const auto& b : model.batches)
            if (!b.tasks.empty() && &b.tasks.front() == tasks.front()) batch = b.id;
        Status("wrote the map of %s (number %lld, batch %lld) to %s\n", Shown(tasks.front()->key).c_str(),
               static_cast<long long>(tasks.front()->id), static_cast<long long>(batch), output.c_str());
    } else {
        Status("wrote %zu %s of %s to %s\n", tasks.size(), tasks.size() == 1 ? "task" : "tasks", store.c_str(),
               output.c_str());
    }
    return kExitOk;
}

}  // namespace vexa
