// Where the session log goes and where Help looks: beside the executable for a
// build or a portable copy, the user's state folder and the installed help
// document for an installed program.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/program_folders.h"
#include "common/platform/platform.h"

namespace fs = std::filesystem;
using namespace corvalis::app;

namespace {

class ProgramFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path tmp = fs::temp_directory_path() /
                             ("program-folders-" + std::to_string(std::random_device{}()));
        ASSERT_TRUE(fs::create_directory(tmp));
        root_ = tmp.string();
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& entry : fs::recursive_directory_iterator(root_, ec))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    // The folder's path with the system's separators, ending with one.
    std::string Make(const std::string& relative) {
        const fs::path folder = (fs::path(root_) / relative / "").make_preferred();
        fs::create_directories(folder);
        return folder.string();
    }
    // An install tree as `cmake --install` lays it out: bin/ and the data
    // folder that holds the help document.
    std::string MakeInstallTree(const std::string& prefix) {
        const std::string bin = Make(prefix + "/bin");
        fs::create_directories(fs::path(bin) / DataFolderFromBin());
        return bin;
    }
    // The session log's folder with the user's state folder under `base`:
    // given as XDG_STATE_HOME on POSIX; on Windows %LOCALAPPDATA% is set to
    // it, as the arguments are not used there.
    static std::string LogFolderWithStateIn(const std::string& exe, const std::string& base) {
#ifdef _WIN32
        _putenv_s("LOCALAPPDATA", base.c_str());
        return SessionLogFolder(exe, nullptr, nullptr);
#else
        return SessionLogFolder(exe, base.c_str(), "/h");
#endif
    }
    static std::string StateFolderIn(const std::string& base) {
        return base + (corvalis::platform::kWindows ? "\\Corvalis\\" : "/corvalis/");
    }
    std::string root_;
};

#ifdef _WIN32
TEST(StateFolder, IsCorvalisInLocalAppData) {
    _putenv_s("LOCALAPPDATA", "C:\\Users\\a\\AppData\\Local\\");
    EXPECT_EQ(StateFolder(nullptr, nullptr), "C:\\Users\\a\\AppData\\Local\\Corvalis\\");
    _putenv_s("LOCALAPPDATA", "\\\\server\\profiles\\a");
    EXPECT_EQ(StateFolder("/x/state", "/h"), "\\\\server\\profiles\\a\\Corvalis\\");
}
#else
TEST(StateFolder, FollowsXdgStateHomeWhenAbsoluteElseHome) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/x/state", "/h", "/x/state/corvalis/"},
        {"/x/state/", "/h", "/x/state/corvalis/"},
        {nullptr, "/h", "/h/.local/state/corvalis/"},
        {"", "/h/", "/h/.local/state/corvalis/"},
        // A relative value is invalid and ignored.
        {"state", "/h", "/h/.local/state/corvalis/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StateFolder(c.xdg, c.home), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << " " << c.home;
    // No HOME: the account's home folder.
    const std::string fallback = StateFolder(nullptr, nullptr);
    ASSERT_FALSE(fallback.empty());
    EXPECT_EQ(fallback.front(), '/');
    EXPECT_TRUE(fallback.ends_with("/.local/state/corvalis/")) << fallback;
}
#endif

TEST_F(ProgramFolders, AWritableFolderKeepsLogAndHelpBesideTheExecutable) {
    const std::string exe = Make("portable");
    EXPECT_TRUE(KeepsFilesBeside(exe));
    EXPECT_EQ(LogFolderWithStateIn(exe, root_ + "/state"), exe);
    EXPECT_EQ(HelpFolders(exe), std::vector<std::string>{exe});
    EXPECT_FALSE(fs::exists(root_ + "/state"));
    // Without the trailing separator the answer is the same folder.
    EXPECT_EQ(SessionLogFolder(exe.substr(0, exe.size() - 1), nullptr, "/h"), exe);
}

TEST_F(ProgramFolders, AnInstalledProgramLogsToTheStateFolderAndReadsItsDataFolder) {
    // Writable or not (root may write anywhere), an install tree's bin folder
    // is the package's, not the program's.
    const std::string bin = MakeInstallTree("usr");
    EXPECT_FALSE(KeepsFilesBeside(bin));
    // The state folder and its missing parents are made.
    const std::string state = StateFolderIn(root_ + "/home/local");
    EXPECT_EQ(LogFolderWithStateIn(bin, root_ + "/home/local"), state);
    EXPECT_TRUE(fs::is_directory(state));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // made private to the user
    EXPECT_EQ(SessionLogFolder(bin, nullptr, (root_ + "/home").c_str()),
              root_ + "/home/.local/state/corvalis/");
#endif
    // An existing state folder is used as it is.
    EXPECT_EQ(LogFolderWithStateIn(bin, root_ + "/home/local"), state);

    EXPECT_EQ(HelpFolders(bin),
              (std::vector<std::string>{
                  bin, (fs::path(root_) / "usr/share/corvalis/").lexically_normal().string()}));
    // Nothing was written into the install tree.
    EXPECT_TRUE(fs::is_empty(bin));
}

#ifndef _WIN32
TEST_F(ProgramFolders, AReadOnlyFolderCountsAsInstalled) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes to read-only folders";
    const std::string exe = Make("readonly");
    fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(KeepsFilesBeside(exe));
    EXPECT_EQ(SessionLogFolder(exe, (root_ + "/xdg").c_str(), "/h"), root_ + "/xdg/corvalis/");
}
#endif

TEST_F(ProgramFolders, AStateFolderThatCannotBeMadeGivesNoLogFolder) {
    const std::string bin = MakeInstallTree("usr");
    std::ofstream(root_ + "/file") << "in the way";
    EXPECT_EQ(LogFolderWithStateIn(bin, root_ + "/file/state"), "");
}

TEST_F(ProgramFolders, AMissingExecutableFolderIsNotTakenForAnInstall) {
    // Creating the log there fails and says so, as it always has.
    const std::string missing = root_ + "/gone/";
    EXPECT_TRUE(KeepsFilesBeside(missing));
    EXPECT_EQ(LogFolderWithStateIn(missing, root_ + "/xdg"), missing);
    EXPECT_FALSE(fs::exists(root_ + "/xdg"));
}

}  // namespace
