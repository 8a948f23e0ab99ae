#pragma once
// Where the program keeps its session log and finds its help document.
//
// A build or a portable copy keeps both beside its executable. An installed
// program cannot: its executable lives in a program folder such as /usr/bin,
// which users cannot write to and which root must not fill with logs either,
// since the package manager owns it. There the log goes to the user's state
// folder (XDG Base Directory: $XDG_STATE_HOME, by default ~/.local/state) and
// Help opens the help document installed with the program.
//
// An installed program is one whose executable has the program's data folder
// beside its own folder (bin/../share/corvalis/ in the install tree), or whose
// folder the user cannot write to.
//
// No Qt here: the rules are plain file-system questions.
#include <string>
#include <vector>

namespace corvalis::app {

// The program's data folder (the installed help document's) relative to the
// executables' folder in an install tree, as the build lays it out.
const char* DataFolderFromBin();

// True when the program keeps its files beside the executable: no data folder
// of an install tree next to it, and the user may write to it. A folder that
// does not exist counts as its own (creating the log there then fails, as it
// always has).
bool KeepsFilesBeside(const std::string& exeFolder);

// "$XDG_STATE_HOME/corvalis/" when XDG_STATE_HOME is an absolute path, else
// "$HOME/.local/state/corvalis/" (the account's home when HOME is unset);
// empty when no home is known either. On Windows "%LOCALAPPDATA%\Corvalis\"
// (the arguments are not used there).
std::string StateFolder(const char* xdgStateHome, const char* home);

// The folder the session log is created in, ending with a separator: the executable's
// folder, or else the state folder, made (with missing parents, new ones
// private to the user) when it is not there yet. Empty when it cannot be made.
std::string SessionLogFolder(const std::string& exeFolder, const char* xdgStateHome,
                             const char* home);

// The folders Help looks in, in order, each ending with a separator: the executable's
// folder, then, for an installed program, its data folder.
std::vector<std::string> HelpFolders(const std::string& exeFolder);

}  // namespace corvalis::app
