#pragma once
// The options of a command, declared once in a table, and the one parser that
// reads a command line against it. The table also makes the options' part of
// the command's --help text.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvalis::cli {

struct Option {
    const char* name;   // "--dest"
    const char* value;  // what its value is called in the help ("DIR"); null: a switch
    // Its help text; continuation lines after '\n' are indented to the column.
    const char* help;
    bool once = false;  // given twice is an error (else the last one counts)
};

// A fault in the command line; the command reports it with exit status 2.
struct UsageError {
    std::string message;
};

// A command line read against an option table.
class CommandLine {
  public:
    bool help = false;                  // --help or -h: nothing else was read after it
    std::vector<std::string> operands;  // what is not an option, in order

    bool has(std::string_view name) const;
    // The value given last; "" when not given.
    std::string value(std::string_view name) const;
    // Every value given, in order.
    std::vector<std::string> values(std::string_view name) const;

  private:
    friend CommandLine parseCommandLine(std::span<const Option>, int, char**);
    std::vector<std::pair<std::string, std::string>> given_;
};

// argv[0] is the command's name. Options come in any order, as "--name value"
// or "--name=value"; "--" ends them, "-" is an operand. Throws UsageError for
// an option not in the table, a value missing, a switch given a value or an
// option marked `once` given twice.
CommandLine parseCommandLine(std::span<const Option> options, int argc, char** argv);

// The options' lines of a --help text: "  --name VALUE" and the help from
// `column` on.
std::string optionsHelp(std::span<const Option> options, std::size_t column);

// "corvalis-cli COMMAND: MESSAGE" and where to find the usage, on stderr; 2.
int reportUsageError(const char* command, const std::string& message);

// The one DEST operand of a command that reads a destination: an existing
// folder, given back ending with a separator. Throws UsageError otherwise.
std::string destinationOperand(const CommandLine& line);

// The command line of a command that reads one destination (`name`
// [options] DEST): its line and DEST, or, in `answered`, the exit status when
// the line has been answered already (--help printed: 0; a usage error told: 2).
struct DestinationCommand {
    CommandLine line;
    std::string dest;
    std::optional<int> answered;
};
DestinationCommand parseDestinationCommand(const char* name, std::span<const Option> options,
                                           const std::string& usage, int argc, char** argv);

}  // namespace corvalis::cli
