#pragma once
// The argument parser of vexa's commands, and their help texts, which it writes from the
// same declarations it parses by.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexa {

// The column at which the help texts start an option's description, and the width they
// wrap to.
inline constexpr std::size_t kHelpColumn = 28;
inline constexpr std::size_t kHelpWidth = 79;

// One entry of a help list: `tag` (an option with its value, a command) indented by two,
// then `text` from `column` on, wrapped to kHelpWidth with its further lines indented to
// `column`; a tag too wide for the column puts the text on the next line.
std::string HelpEntry(const std::string& tag, const std::string& text, std::size_t column = kHelpColumn);
// `text` wrapped to kHelpWidth, each line indented by `indent`; "\n\n" keeps a paragraph break.
std::string Wrapped(const std::string& text, std::size_t indent = 0);
// The options every command takes, as the help lists them under "Common options:".
std::string CommonOptionsHelp();

// The command line of one command: options by name, positional arguments in order.
// Options are declared first; --help, --quiet and --verbose are always known.
class Args {
public:
    // `synopsis` gives the command's forms after "vexa COMMAND", one each ("MEDIUM
    // [OPTIONS]"); `about` is the paragraph that says what the command does.
    Args(std::string command, std::vector<std::string> synopsis, std::string about, std::vector<std::string> argv);

    // An option that takes a value ("-o FILE" / "--csv FILE" / "--csv=FILE"); repeated
    // occurrences are all kept. The help shows it as `name value` with `help`, and
    // "(default: `fallback`)" when one is given.
    void Value(std::string name, std::string alias, std::string value, std::string help, std::string fallback = {});
    void Flag(std::string name, std::string alias, std::string help);
    // Parses; true when --help was given (the help is then printed to Out()). Sets the
    // verbosity from -q/--quiet and -v/--verbose.
    bool Parse();
    // The help text: the synopsis, the paragraph, the command's options, one a line in
    // the order declared, and the common options.
    std::string Help() const;

    bool Has(const std::string& name) const;
    std::optional<std::string> Get(const std::string& name) const;
    std::vector<std::string> All(const std::string& name) const;
    const std::vector<std::string>& Positional() const { return positional_; }
    // Exactly min to max positional arguments, named for the message.
    void ExpectPositional(std::size_t min, std::size_t max, const char* what) const;
    // A number option; a value that is not one raises a usage error naming it.
    double Number(const std::string& name, double fallback, double min, double max) const;
    // The output format: --format's value, or "json" for --json where the command kept
    // that older spelling; one of `formats` (the first is the default), else a usage error.
    std::string Format(const std::vector<std::string>& formats) const;
    const std::string& Command() const { return command_; }

private:
    struct Option {
        std::string name, alias, value, help, fallback;
    };
    void Declare(Option option);

    std::string command_;
    std::vector<std::string> synopsis_;
    std::string about_;
    std::vector<std::string> argv_;
    std::vector<Option> options_;  // the command's own, in the order declared
    std::map<std::string, bool> takesValue_;
    std::map<std::string, std::string> aliases_;
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positional_;
};

}  // namespace vexa
