#pragma once
// The argument parser of vexa's commands.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexa {

// The command line of one command: options by name, positional arguments in order.
// Options are declared first; --help, --quiet and --verbose are always known.
class Args {
public:
    Args(std::string command, std::string usage, std::vector<std::string> argv);

    // An option that takes a value ("-o FILE" / "--csv FILE" / "--csv=FILE"); repeated
    // occurrences are all kept.
    void Value(std::string name, std::string alias = {});
    void Flag(std::string name, std::string alias = {});
    // Parses; true when --help was given (the usage is then printed to Out()). Sets the
    // verbosity from -q/--quiet and -v/--verbose.
    bool Parse();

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
    std::string command_;
    std::string usage_;
    std::vector<std::string> argv_;
    std::map<std::string, bool> takesValue_;
    std::map<std::string, std::string> aliases_;
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positional_;
};

}  // namespace vexa
