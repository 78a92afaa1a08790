// The help texts as a new user meets them: vexa help, every command's help in one
// layout whose options the parser takes, the names a store may have, and the manual page
// made from the help texts.
#include <algorithm>
#include <regex>

#include "tests/vexa/vexa_test_util.h"

namespace vexa_test {
namespace {

// The commands vexa --help lists.
std::vector<std::string> Commands(const Sandbox& box) {
    Result help = box.Vexa({"--help"});
    std::vector<std::string> commands;
    bool listing = false;
    for (const std::string& line : Lines(help.out)) {
        if (line == "Commands:") listing = true;
        else if (line.empty()) listing = false;
        else if (listing && line.rfind("  ", 0) == 0 && line[2] != ' ') commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return commands;
}

// An option line of a help text: "  -o, --output STORE.gpkg   text" (the text from column
// 28 on, or on the next line when the tag is wider).
struct OptionLine {
    std::string alias, name, value;
};
const std::regex kOptionLine(R"(^  (?:(-[A-Za-z]), |    )(--[a-z][a-z-]*)(?: (\S+))?(?: {2,}(\S.*))?$)");

TEST(Help, HelpCommandShowsTheSameAsHelpOptions) {
    Sandbox box;
    Result main = box.Vexa({"--help"});
    ASSERT_EQ(main.code, 0) << main.err;
    Result help = box.Vexa({"help"});
    EXPECT_EQ(help.code, 0) << help.err;
    EXPECT_EQ(help.out, main.out);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(box.Vexa({"help", "help"}).out, main.out);

    const std::vector<std::string> commands = Commands(box);
    for (const char* known : {"register", "import", "report", "schema"})
        EXPECT_NE(std::find(commands.begin(), commands.end(), known), commands.end()) << known << "\n" << main.out;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        Result own = box.Vexa({command, "--help"});
        ASSERT_EQ(own.code, 0) << own.err;
        Result byHelp = box.Vexa({"help", command});
        EXPECT_EQ(byHelp.code, 0) << byHelp.err;
        EXPECT_EQ(byHelp.out, own.out);
        EXPECT_EQ(box.Vexa({"-q", "help", command}).out, own.out);
    }

    // A command that is none, or more than one, is bad usage; the message lists them all.
    Result unknown = box.Vexa({"help", "frobnicate"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_TRUE(unknown.out.empty());
    std::string list;
    for (std::size_t i = 0; i < commands.size(); ++i)
        list.append(i == 0 ? "" : i + 1 == commands.size() ? " and " : ", ").append(commands[i]);
    EXPECT_EQ(unknown.err, "vexa: help: unknown command 'frobnicate'; the commands are " + list + "\n");
    Result two = box.Vexa({"help", "scan", "import"});
    EXPECT_EQ(two.code, 2);
    EXPECT_EQ(two.err, "vexa: help: unexpected argument 'import' (vexa help COMMAND)\n");
}

// Every command's help: "Usage: vexa COMMAND ...", a paragraph, its options one a line in
// the columns of every other, then the common options; no line is wider than 79. Every
// option it lists, with its short form, is one the command takes.
TEST(Help, EveryCommandHasOneLayoutAndTakesTheOptionsItLists) {
    Sandbox box;
    for (const std::string& command : Commands(box)) {
        SCOPED_TRACE(command);
        const std::string help = box.Vexa({command, "--help"}).out;
        const std::vector<std::string> lines = Lines(help);
        ASSERT_GE(lines.size(), 8u) << help;
        EXPECT_EQ(lines[0].rfind("Usage: vexa " + command, 0), 0u) << lines[0];
        for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;
        std::size_t at = 1;
        while (at < lines.size() && lines[at].rfind("  or:  vexa " + command, 0) == 0) ++at;
        ASSERT_EQ(lines.at(at), "");
        ASSERT_FALSE(lines.at(at + 1).empty()) << help;  // the paragraph

        std::vector<std::string> given;  // every option the help lists, each with a value where it takes one
        bool options = false;
        for (const std::string& line : lines) {
            if (line == "Options:" || line == "Common options:") {
                options = true;
                continue;
            }
            if (!options) continue;
            if (line.empty() || line.rfind("Data goes", 0) == 0) {
                options = false;
                continue;
            }
            std::smatch m;
            if (std::regex_match(line, m, kOptionLine)) {
                // The text starts in the column, unless the tag leaves no room for it.
                if (m[4].matched) {
                    EXPECT_EQ(line.find(m[4].str()), 28u) << line;
                }
                for (const std::string& form : {m[1].str(), m[2].str()}) {
                    if (form.empty() || form == "--help" || form == "-h") continue;
                    given.push_back(form);
                    if (m[3].matched) given.push_back("x");
                }
            } else {
                EXPECT_EQ(line.find_first_not_of(' '), 28u) << "neither an option nor its text's next line: " << line;
            }
        }
        EXPECT_NE(help.find("\nCommon options:\n  -q, --quiet "), std::string::npos) << help;
        // --quiet and --verbose exclude each other: each is tried on its own.
        std::vector<std::string> quiet, rest = {command};
        for (const std::string& g : given) (g == "-q" || g == "--quiet" ? quiet : rest).push_back(g);
        rest.push_back("--help");
        Result r = box.Vexa(rest);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, help);
    }
}

// -O is --overwrite wherever --overwrite is; in an import it replaces the exports, while
// the store is added to, never replaced.
TEST(Help, ShortOverwriteReplacesOutputsAndNeverTheStore) {
    Sandbox box;
    box.Setup();
    const std::string medium = Sandbox::SamplesDir() + "/medium";
    for (const char* command : {"import", "export", "report", "publish"})
        EXPECT_NE(box.Vexa({command, "--help"}).out.find("  -O, --overwrite "), std::string::npos) << command;
    ASSERT_EQ(box.Vexa({"import", medium, "-o", "s.gpkg", "--csv", "r.csv"}).code, 0);
    const std::string csv = ReadAll(box.Path("r.csv"));
    std::ofstream(box.Path("r.csv")) << "old\n";
    Result again = box.Vexa({"import", medium, "-o", "s.gpkg", "--csv", "r.csv", "--reimport", "-O"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(StoreReader(box.Path("s.gpkg")).Count("SELECT count(*) FROM batch"), 2);
    EXPECT_EQ(Lines(ReadAll(box.Path("r.csv"))).size(), Lines(csv).size());
    std::ofstream(box.Path("r.csv")) << "old\n";
    EXPECT_EQ(box.Vexa({"export", "s.gpkg", "--batch", "1", "--csv", "r.csv", "-O"}).code, 0);
    EXPECT_EQ(ReadAll(box.Path("r.csv")), csv);
    std::ofstream(box.Path("r.html")) << "old\n";
    EXPECT_EQ(box.Vexa({"report", "s.gpkg", "-o", "r.html", "-O"}).code, 0);
    EXPECT_EQ(ReadAll(box.Path("r.html")).rfind("<!DOCTYPE html>", 0), 0u);
    std::ofstream(box.Path("JOBFILE.hx3")) << "old\n";
    EXPECT_EQ(box.Vexa({"publish", Sandbox::SamplesDir() + "/publish.json", "--to", ".", "-O"}).code, 0);
    EXPECT_EQ(ReadAll(box.Path("JOBFILE.hx3")).rfind("HRVX3", 0), 0u);
}

// The store an import writes is named NAME.gpkg, in any case; any other name is bad
// usage, with a word on what the user may have meant, and nothing is made.
TEST(StoreNames, ImportTakesOnlyAGeoPackageNameAndSaysWhatElseToUse) {
    Sandbox box;
    box.Setup();
    const std::string medium = Sandbox::SamplesDir() + "/medium";
    const std::string csv = "--csv FILE writes the records as CSV";
    const std::string geojson = "--geojson FILE writes the records as GeoJSON";
    const std::string other = "ogr2ogr converts a store to other formats (ogr2ogr -f FORMAT OUT STORE.gpkg)";
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"records.csv", csv},          {"Records.CSV", csv},
        {"tracks.geojson", geojson},   {"tracks.json", geojson},
        {"farm.shp", other},           {"farm.sqlite", other},
        {"farm", other},               {"farm.gpkg.bak", other},
        {".gpkg", other},
    };
    for (const auto& [name, hint] : refused) {
        Result r = box.Vexa({"import", medium, "-o", name});
        EXPECT_EQ(r.code, 2) << name;
        EXPECT_EQ(r.err, "vexa: import: -o " + name + ": a store is a GeoPackage file, whose name ends in .gpkg; " +
                             hint + "\n");
        EXPECT_FALSE(fs::exists(box.Path(name))) << name;
    }
    // A server store's name is a store's name, but not with a password in it: that is
    // refused before anything connects, and never shown.
    for (const std::string& name : {std::string("postgresql://ann:s3cret@localhost/farm"),
                                    std::string("PG:dbname=farm password=s3cret")}) {
        Result r = box.Vexa({"import", medium, "-o", name});
        EXPECT_EQ(r.code, 2) << name;
        EXPECT_NE(r.err.find("a password in the store's name is refused"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(PGPASSWORD) or in ~/.pgpass"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
    }
    // The long form too; an existing file of another name is refused alike and left.
    std::ofstream(box.Path("old.db")) << "kept";
    Result existing = box.Vexa({"import", medium, "--output=old.db"});
    EXPECT_EQ(existing.code, 2);
    EXPECT_NE(existing.err.find("-o old.db: a store is a GeoPackage file"), std::string::npos) << existing.err;
    EXPECT_EQ(ReadAll(box.Path("old.db")), "kept");

    Result upper = box.Vexa({"import", medium, "-o", "Farm.GPKG"});
    EXPECT_EQ(upper.code, 0) << upper.err;
    EXPECT_EQ(StoreReader(box.Path("Farm.GPKG")).Count("SELECT count(*) FROM task"), 4);
    // The commands that read a store take it under any name its user gave it.
    fs::rename(box.Path("Farm.GPKG"), box.Path("farm.db"));
    for (const std::vector<std::string>& command : {std::vector<std::string>{"batches", "farm.db"},
                                                    std::vector<std::string>{"check", "farm.db"},
                                                    std::vector<std::string>{"report", "farm.db", "-o", "r.html"},
                                                    std::vector<std::string>{"export", "farm.db", "--csv", "r.csv"},
                                                    std::vector<std::string>{"forget", "farm.db", "--batch", "1"}}) {
        Result r = box.Vexa(command);
        EXPECT_EQ(r.code, 0) << command[0] << ": " << r.err;
    }
}

// The manual page has its sections in order, every command with each of its options, and
// is well-formed roff (groff warns of nothing). It is made at build time where help2man
// is installed, which the build's dependencies are.
TEST(ManualPage, HasItsSectionsAndEveryCommandWithItsOptions) {
    const fs::path page = fs::path(KRY_BINARY_DIR) / "vexa.1";
    Sandbox box;
    if (!fs::exists(page)) {
        if (box.Shell("sh -c 'command -v help2man'").code != 0) GTEST_SKIP() << "help2man is not installed";
        FAIL() << page << " was not made";
    }
    const std::string roff = ReadAll(page);
    std::vector<std::string> sections;
    for (const std::string& line : Lines(roff))
        if (line.rfind(".SH ", 0) == 0) sections.push_back(line.substr(4));
    EXPECT_EQ(sections, (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS",
                                                  "\"EXIT STATUS\"", "ENVIRONMENT", "FILES", "EXAMPLES"}));
    for (const char* needle : {".B KRYQEL_REGISTRY", ".B TZ", "kryqel/config/a2_attribute_map.xml",
                               "/kryqel/kryQEL1.so", ".I vexa.gpkg", ".B 128 + N"})
        EXPECT_NE(roff.find(needle), std::string::npos) << needle;

    if (box.Shell("sh -c 'command -v groff'").code != 0) GTEST_SKIP() << "groff is not installed";
    Result lint = box.Shell("groff -man -Tutf8 -ww -z " + Quote(page.string()));
    EXPECT_EQ(lint.code, 0);
    EXPECT_EQ(lint.err, "");
    Result text = box.Shell("groff -man -Tascii -P-cbou " + Quote(page.string()), "MANWIDTH=200");
    ASSERT_EQ(text.code, 0) << text.err;
    const std::string shown = text.out;
    const std::size_t commandsAt = shown.find("\nCOMMANDS\n"), optionsAt = shown.find("\nOPTIONS\n");
    ASSERT_NE(commandsAt, std::string::npos) << shown;
    ASSERT_NE(optionsAt, std::string::npos) << shown;
    const std::string commandsPart = shown.substr(commandsAt, optionsAt - commandsAt);
    for (const std::string& command : Commands(box)) {
        SCOPED_TRACE(command);
        const std::string help = box.Vexa({command, "--help"}).out;
        const std::string synopsis = Lines(help)[0].substr(std::string("Usage: ").size());
        EXPECT_NE(commandsPart.find("\n       " + synopsis + "\n"), std::string::npos) << synopsis;
        // Each option of the command, as its help tags it, stands on a line of its own.
        bool own = false;
        for (const std::string& line : Lines(help)) {
            if (line == "Options:") own = true;
            if (line == "Common options:") own = false;
            std::smatch m;
            if (!own || !std::regex_match(line, m, kOptionLine)) continue;
            std::string tag = m[1].str();
            if (m[1].matched) tag.append(", ");
            tag.append(m[2].str());
            if (m[3].matched) tag.append(" ").append(m[3].str());
            EXPECT_NE(commandsPart.find("\n       " + tag), std::string::npos) << tag;
        }
    }
}

}  // namespace
}  // namespace vexa_test
