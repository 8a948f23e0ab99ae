// Where the session log goes and where Help looks: beside the executable for a
// build or a portable copy, the user's state folder and the installed help
// document for an installed program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/program_folders.h"

namespace fs = std::filesystem;
using namespace corvalis::app;

namespace {

class ProgramFolders : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/program-folders.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& entry : fs::recursive_directory_iterator(root_, ec))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    std::string Make(const std::string& relative) {
        fs::create_directories(root_ + "/" + relative);
        return root_ + "/" + relative + "/";
    }
    // An install tree as `cmake --install` lays it out: bin/ and the data
    // folder that holds the help document.
    std::string MakeInstallTree(const std::string& prefix) {
        const std::string bin = Make(prefix + "/bin");
        fs::create_directories(fs::path(bin) / DataFolderFromBin());
        return bin;
    }
    std::string root_;
};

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

TEST_F(ProgramFolders, AWritableFolderKeepsLogAndHelpBesideTheExecutable) {
    const std::string exe = Make("portable");
    EXPECT_TRUE(KeepsFilesBeside(exe));
    EXPECT_EQ(SessionLogFolder(exe, (root_ + "/state").c_str(), "/h"), exe);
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
    const std::string state = root_ + "/home/.local/state/corvalis/";
    EXPECT_EQ(SessionLogFolder(bin, nullptr, (root_ + "/home").c_str()), state);
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // made private to the user
    // An existing state folder is used as it is.
    EXPECT_EQ(SessionLogFolder(bin, nullptr, (root_ + "/home").c_str()), state);
    EXPECT_EQ(SessionLogFolder(bin, (root_ + "/xdg").c_str(), "/h"), root_ + "/xdg/corvalis/");

    EXPECT_EQ(HelpFolders(bin), (std::vector<std::string>{bin, root_ + "/usr/share/corvalis/"}));
    // Nothing was written into the install tree.
    EXPECT_TRUE(fs::is_empty(bin));
}

TEST_F(ProgramFolders, AReadOnlyFolderCountsAsInstalled) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes to read-only folders";
    const std::string exe = Make("readonly");
    fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(KeepsFilesBeside(exe));
    EXPECT_EQ(SessionLogFolder(exe, (root_ + "/xdg").c_str(), "/h"), root_ + "/xdg/corvalis/");
}

TEST_F(ProgramFolders, AStateFolderThatCannotBeMadeGivesNoLogFolder) {
    const std::string bin = MakeInstallTree("usr");
    std::ofstream(root_ + "/file") << "in the way";
    EXPECT_EQ(SessionLogFolder(bin, (root_ + "/file/state").c_str(), "/h"), "");
}

TEST_F(ProgramFolders, AMissingExecutableFolderIsNotTakenForAnInstall) {
    // Creating the log there fails and says so, as it always has.
    const std::string missing = root_ + "/gone/";
    EXPECT_TRUE(KeepsFilesBeside(missing));
    EXPECT_EQ(SessionLogFolder(missing, (root_ + "/xdg").c_str(), "/h"), missing);
    EXPECT_FALSE(fs::exists(root_ + "/xdg"));
}

}  // namespace
