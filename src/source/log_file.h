#pragma once
// The session log as the dialogs and their workers use it: one UTF-16LE file per
// start of the program, beside the executable (an installed program: in the
// user's state folder), held by the application object.
// Every write is skipped when the log could not be created, and a write that
// fails (a full disk) is dropped without stopping the operation that wrote it.
#include <QString>

// Creates the log anew in the application's log folder, named after the local time.
// On success returns true and sets `fullPath`.
bool CreateLogFile(QString* fullPath);
// The text's UTF-16 code units, then CR LF.
void AppendLogLine(const QString& text);
// The text's UTF-16 code units as they are.
void AppendLogText(const QString& text);
// Hands the buffered lines to the file (the end of a run).
void FlushLogFile();
bool IsLogFileOpen();
void CloseLogFile();
