// The argument parser of vexa's commands, and their help texts.
#include "tools/vexa/cli/args.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/text.h"

namespace vexa {

namespace {

// Parses a command's arguments and writes its help from one set of declarations. The constructor
// enters the common options, Value and Flag add the command's own through Declare, and Parse then
// sorts the arguments into values by option name and positional ones in order. Has, Get, All,
// Number, Format and ExpectPositional read what Parse stored, so they make sense after it, while
// Help needs just the declarations. Mistakes on the command line go to Usage, and the code after
// such a call relies on it not returning.
struct CommonOption {
    const char* name;
    const char* alias;
    const char* help;
};

// The options every command takes, also before the command's name.
constexpr CommonOption kCommonOptions[] = {
    {"--quiet", "-q", "errors and warnings only on stderr: no status lines, no progress bar, no decoding diagnostics"},
    {"--verbose", "-v", "each step on stderr: the datalogs read, the tasks listed, the store written"},
    {"--help", "-h", "this help"},
};

// The tag of an option in a help list: "-o, --output FILE" or "    --csv FILE".
std::string OptionTag(const std::string& name, const std::string& alias, const std::string& value) {
    // Four spaces are as wide as "-o, ", so long names line up with or without an alias.
    std::string tag = alias.empty() ? std::string("    ") : alias + ", ";
    tag.append(name);
    if (!value.empty()) tag.append(" ").append(value);
    return tag;
}

// The lines of one paragraph of `text` (no line breaks in it), at most `width` wide
// where its words allow.
std::vector<std::string> WrapLines(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        // Without a further space find gives npos, which min turns into the end of the text; at
        // then passes the end and the loop stops.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        // Runs of spaces give empty words, so they shrink to one space.
        if (word.empty()) continue;
        // A word wider than the width is not cut but gets a line of its own; the test for an empty
        // line keeps a blank one from being put before it.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line.append(" ");
        line.append(word);
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

std::string Wrapped(const std::string& text, std::size_t indent) {
    const std::string margin(indent, ' ');
    // Comparing before subtracting keeps the unsigned difference from wrapping, and at least 20
    // columns are left for text: indent 28 gives 51, indent 60 gives 20.
    const std::size_t width = kHelpWidth > indent + 20 ? kHelpWidth - indent : 20;
    std::string out;
    std::size_t at = 0;
    while (at <= text.size()) {
        // One line of the text at a time: "\n\n" leaves a blank line, "\n" ends a line.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string part = text.substr(at, end - at);
        at = end + 1;
        if (part.empty()) {
            // An empty part at the very end is what follows a final line break, and adds no blank
            // line.
            if (end < text.size()) out.append("\n");
            continue;
        }
        for (const std::string& line : WrapLines(part, width)) out.append(margin).append(line).append("\n");
    }
    return out;
}

std::string HelpEntry(const std::string& tag, const std::string& text, std::size_t column) {
    std::string out = "  " + tag;
    if (text.empty()) return out + "\n";
    // At least two spaces must part tag and text. With column 28, a tag of 24 characters (26 with
    // its indent) still fits, and one of 25 moves the text to the next line.
    if (out.size() + 2 > column) out.append("\n").append(column, ' ');
    else out.append(column - out.size(), ' ');
    const std::string rest = Wrapped(text, column);
    // The first line of the text follows the tag.
    return out + rest.substr(std::min(rest.find_first_not_of(' '), rest.size()));
}

std::string CommonOptionsHelp() {
    std::string out;
    for (const CommonOption& o : kCommonOptions) out.append(HelpEntry(OptionTag(o.name, o.alias, ""), o.help));
    return out;
}

Args::Args(std::string command, std::vector<std::string> synopsis, std::string about, std::vector<std::string> argv)
    : command_(std::move(command)), synopsis_(std::move(synopsis)), about_(std::move(about)), argv_(std::move(argv)) {
    for (const CommonOption& o : kCommonOptions) {
        takesValue_[o.name] = false;
        aliases_[o.alias] = o.name;
    }
}

void Args::Declare(Option option) {
    // A non-empty value name is what marks an option as taking a value. The map also serves as the
    // list of known names, and both maps are filled before the option is moved away.
    takesValue_[option.name] = !option.value.empty();
    if (!option.alias.empty()) aliases_[option.alias] = option.name;
    options_.push_back(std::move(option));
}

void Args::Value(std::string name, std::string alias, std::string value, std::string help, std::string fallback) {
    // An empty name here would make Declare treat the option as a flag.
    if (value.empty()) value = "VALUE";
    Declare({std::move(name), std::move(alias), std::move(value), std::move(help), std::move(fallback)});
}

void Args::Flag(std::string name, std::string alias, std::string help) {
    Declare({std::move(name), std::move(alias), {}, std::move(help), {}});
}

std::string Args::Help() const {
    std::string out;
    for (std::size_t i = 0; i < synopsis_.size(); ++i) {
        out.append(i == 0 ? "Usage: vexa " : "  or:  vexa ").append(command_);
        if (!synopsis_[i].empty()) out.append(" ").append(synopsis_[i]);
        out.append("\n");
    }
    out.append("\n").append(Wrapped(about_));
    if (!options_.empty()) {
        out.append("\nOptions:\n");
        for (const Option& o : options_) {
            std::string text = o.help;
            if (!o.fallback.empty()) text.append(" (default: ").append(o.fallback).append(")");
            out.append(HelpEntry(OptionTag(o.name, o.alias, o.value), text));
        }
    }
    out.append("\nCommon options:\n").append(CommonOptionsHelp());
    out.append("Data goes to standard output, everything else to stderr.\n");
    return out;
}

bool Args::Parse() {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < argv_.size(); ++i) {
        std::string arg = argv_[i];
        // A lone "-" and an empty argument count as positional, as does everything after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        // The split is at the first "=", so the value may hold more of them, and "--csv=" gives an
        // empty value, not a missing one. Short options are not split: "-o=x" is looked up whole.
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        // From here on arg is the long name, the key under which values_ is filled and read.
        if (auto a = aliases_.find(arg); a != aliases_.end()) arg = a->second;
        auto it = takesValue_.find(arg);
        if (it == takesValue_.end()) Usage(command_ + ": unknown option '" + arg + "' (see vexa " + command_ + " --help)");
        if (it->second) {
            if (!inlineValue) {
                if (i + 1 >= argv_.size()) Usage(command_ + ": option " + arg + " needs a value");
                // The next argument is taken whatever it looks like, so a value may start with
                // "-", as a negative number does.
                inlineValue = argv_[++i];
            }
            values_[arg].push_back(*inlineValue);
        } else {
            if (inlineValue) Usage(command_ + ": option " + arg + " takes no value");
            // The empty entry is there for Has to find; repeating a flag does no harm.
            values_[arg].push_back("");
        }
    }
    if (Has("--quiet") && Has("--verbose")) Usage(command_ + ": --quiet and --verbose exclude each other");
    if (Has("--quiet")) SetVerbosity(Verbosity::quiet);
    if (Has("--verbose")) SetVerbosity(Verbosity::verbose);
    // Comes after the loop, so an unknown option is reported even when --help is given too.
    if (Has("--help")) {
        Write(Help());
        return true;
    }
    return false;
}

std::string Args::Format(const std::vector<std::string>& formats) const {
    // The list must not be empty, as its first entry is the default.
    std::string format = formats.front();
    if (auto value = Get("--format")) format = *value;
    if (Has("--json")) {
        // --json beside --format json is accepted, as both ask for the same.
        if (Get("--format") && format != "json") Usage(command_ + ": --json and --format " + format + " disagree");
        format = "json";
    }
    if (std::find(formats.begin(), formats.end(), format) == formats.end()) {
        std::string list;
        for (std::size_t i = 0; i < formats.size(); ++i)
            list += (i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ") + formats[i];
        Usage(command_ + ": --format must be " + list + ", not '" + format + "'");
    }
    return format;
}

bool Args::Has(const std::string& name) const { return values_.count(name) != 0; }

std::optional<std::string> Args::Get(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end() || it->second.empty()) return std::nullopt;
    // Repeating is an error for options read through Get; a command that allows it reads them with
    // All. The lookup with at finds its key, since Parse stores names found in takesValue_ alone.
    if (it->second.size() > 1 && takesValue_.at(name))
        Usage(command_ + ": option " + name + " given more than once");
    return it->second.back();
}

std::vector<std::string> Args::All(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

void Args::ExpectPositional(std::size_t min, std::size_t max, const char* what) const {
    if (positional_.size() < min) Usage(command_ + ": missing " + what + " (see vexa " + command_ + " --help)");
    // With max as the index, the message names the first argument too many.
    if (positional_.size() > max)
        Usage(command_ + ": unexpected argument '" + positional_[max] + "' (see vexa " + command_ + " --help)");
}

double Args::Number(const std::string& name, double fallback, double min, double max) const {
    auto text = Get(name);
    if (!text) return fallback;
    double value = 0;
    auto result = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be used up, so "12x" is turned down, and so are "inf" and "nan", which
    // from_chars itself accepts.
    if (result.ec != std::errc() || result.ptr != text->data() + text->size() || !std::isfinite(value))
        Usage(command_ + ": " + name + " '" + *text + "' is not a number");
    // Both limits are allowed values. The fallback is returned earlier and not held against them.
    if (value < min || value > max)
        Usage(command_ + ": " + name + " " + *text + " is out of range (" + FormatDouble(min) + " to " +
              FormatDouble(max) + ")");
    return value;
}

}  // namespace vexa
