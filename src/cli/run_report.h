#pragma once
// What the command line tells of a conversion run: what could not be
// converted, on stderr as each file ends; the totals at the end; the --json
// report.
#include <string>
#include <vector>

#include "convert/run_events.h"

namespace corvalis::cli {

// A file's error, its items not saved and those saved incomplete, one line each.
void printFileProblems(const convert::PstFileResult& result);

// "N PST file(s): S saved, F filtered out, X failed".
void printTotals(const convert::RunResult& run);

// The --json report: the destination, per PST file its counts and what was
// lost, and the exit status.
std::string runReportJson(const std::string& destination,
                          const std::vector<convert::PstFileResult>& files, int status);

// Written like the MSG files: complete under a temporary name, then renamed
// over the report of an earlier run, so a full disk never leaves half a file.
// False when it cannot be written.
bool writeRunReport(const std::string& file, const std::string& destination,
                    const std::vector<convert::PstFileResult>& files, int status);

}  // namespace corvalis::cli
