#pragma once
// The subcommands of corvalis-cli; each returns the process exit status.
namespace corvalis::cli {
int runInspect(int argc, char** argv);  // argv[0] is "inspect"
int runConvert(int argc, char** argv);  // argv[0] is "convert"
int runSummary(int argc, char** argv);  // argv[0] is "summary"
}  // namespace corvalis::cli
