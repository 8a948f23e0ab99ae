#include "cli/options.h"

#include <algorithm>
#include <cstdio>

#include "common/platform/paths.h"
#include "common/platform/platform.h"

namespace corvalis::cli {

bool CommandLine::has(std::string_view name) const {
    for (const auto& [n, v] : given_)
        if (n == name) return true;
    return false;
}

std::string CommandLine::value(std::string_view name) const {
    std::string out;
    for (const auto& [n, v] : given_)
        if (n == name) out = v;
    return out;
}

std::vector<std::string> CommandLine::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : given_)
        if (n == name) out.push_back(v);
    return out;
}

CommandLine parseCommandLine(std::span<const Option> options, int argc, char** argv) {
    CommandLine line;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
            line.operands.push_back(a);
            continue;
        }
        if (a == "--") {
            endOfOptions = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            line.help = true;
            return line;
        }
        std::string name = a, value;
        const auto eq = a.find('=');
        const bool inline_ = a.rfind("--", 0) == 0 && eq != std::string::npos;
        if (inline_) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        const Option* option = nullptr;
        for (const Option& o : options)
            if (name == o.name) option = &o;
        if (!option || (inline_ && !option->value)) throw UsageError{"unknown option '" + a + "'"};
        if (option->value && !inline_) {
            if (i + 1 >= argc) throw UsageError{"option " + name + " needs a value"};
            value = argv[++i];
        }
        if (option->once && line.has(name)) throw UsageError{name + " given twice"};
        line.given_.emplace_back(name, value);
    }
    return line;
}

std::string optionsHelp(std::span<const Option> options, std::size_t column) {
    std::string out;
    for (const Option& o : options) {
        std::string head = std::string("  ") + o.name;
        if (o.value) head.append(" ").append(o.value);
        head.resize(std::max(column, head.size() + 1), ' ');
        out += head;
        for (const char* c = o.help; *c; ++c) {
            out += *c;
            if (*c == '\n') out.append(column, ' ');
        }
        out += '\n';
    }
    return out;
}

std::string destinationOperand(const CommandLine& line) {
    if (line.operands.empty()) throw UsageError{"DEST is required"};
    if (line.operands.size() > 1) throw UsageError{"only one DEST may be given"};
    const std::string& dest = line.operands[0];
    if (!platform::isFolder(dest)) throw UsageError{dest + ": not an existing folder"};
    return platform::withSeparator(dest);
}

DestinationCommand parseDestinationCommand(const char* name, std::span<const Option> options,
                                           const std::string& usage, int argc, char** argv) {
    DestinationCommand out;
    try {
        out.line = parseCommandLine(options, argc, argv);
        if (out.line.help) {
            std::fputs(usage.c_str(), stdout);
            out.answered = 0;
        } else {
            out.dest = destinationOperand(out.line);
        }
    } catch (const UsageError& e) {
        out.answered = reportUsageError(name, e.message);
    }
    return out;
}

int reportUsageError(const char* command, const std::string& message) {
    std::fprintf(stderr, "corvalis-cli %s: %s\n(run 'corvalis-cli %s --help' for usage)\n", command,
                 message.c_str(), command);
    return 2;
}

}  // namespace corvalis::cli
