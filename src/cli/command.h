#pragma once
// A command of corvalis-cli ("corvalis-cli NAME ..."). Each lives in a file
// of its own and is listed once in main.cpp.
namespace corvalis::cli {

struct Command {
    const char* name;
    // Its lines in "corvalis-cli --help": the synopsis and what it does.
    const char* overview;
    // argv[0] is the command's name; returns the process exit status.
    int (*run)(int argc, char** argv);
};

extern const Command kInspectCommand;
extern const Command kConvertCommand;
extern const Command kSummaryCommand;
extern const Command kVerifyCommand;
extern const Command kDuplicatesCommand;

}  // namespace corvalis::cli
