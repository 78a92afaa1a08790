// The argument parser of vexa's commands.
#include "tools/vexa/cli/args.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "tools/vexa/base/console.h"
#include "tools/vexa/base/text.h"

namespace vexa {

Args::Args(std::string command, std::string usage, std::vector<std::string> argv)
    : command_(std::move(command)), usage_(std::move(usage)), argv_(std::move(argv)) {
    Flag("--help", "-h");
    Flag("--quiet", "-q");
    Flag("--verbose", "-v");
}

void Args::Value(std::string name, std::string alias) {
    takesValue_[name] = true;
    if (!alias.empty()) aliases_[alias] = name;
}

void Args::Flag(std::string name, std::string alias) {
    takesValue_[name] = false;
    if (!alias.empty()) aliases_[alias] = name;
}

bool Args::Parse() {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < argv_.size(); ++i) {
        std::string arg = argv_[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        if (auto a = aliases_.find(arg); a != aliases_.end()) arg = a->second;
        auto it = takesValue_.find(arg);
        if (it == takesValue_.end()) Usage(command_ + ": unknown option '" + arg + "' (see vexa " + command_ + " --help)");
        if (it->second) {
            if (!inlineValue) {
                if (i + 1 >= argv_.size()) Usage(command_ + ": option " + arg + " needs a value");
                inlineValue = argv_[++i];
            }
            values_[arg].push_back(*inlineValue);
        } else {
            if (inlineValue) Usage(command_ + ": option " + arg + " takes no value");
            values_[arg].push_back("");
        }
    }
    if (Has("--quiet") && Has("--verbose")) Usage(command_ + ": --quiet and --verbose exclude each other");
    if (Has("--quiet")) SetVerbosity(Verbosity::quiet);
    if (Has("--verbose")) SetVerbosity(Verbosity::verbose);
    if (Has("--help")) {
        Write(usage_);
        Write("\n"
              "Common options: -q, --quiet (errors and warnings only on stderr), -v, --verbose (each\n"
              "step on stderr), -h, --help. Data goes to standard output, everything else to stderr.\n");
        return true;
    }
    return false;
}

std::string Args::Format(const std::vector<std::string>& formats) const {
    std::string format = formats.front();
    if (auto value = Get("--format")) format = *value;
    if (Has("--json")) {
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
    if (positional_.size() > max)
        Usage(command_ + ": unexpected argument '" + positional_[max] + "' (see vexa " + command_ + " --help)");
}

double Args::Number(const std::string& name, double fallback, double min, double max) const {
    auto text = Get(name);
    if (!text) return fallback;
    double value = 0;
    auto result = std::from_chars(text->data(), text->data() + text->size(), value);
    if (result.ec != std::errc() || result.ptr != text->data() + text->size() || !std::isfinite(value))
        Usage(command_ + ": " + name + " '" + *text + "' is not a number");
    if (value < min || value > max)
        Usage(command_ + ": " + name + " " + *text + " is out of range (" + FormatDouble(min) + " to " +
              FormatDouble(max) + ")");
    return value;
}

}  // namespace vexa
