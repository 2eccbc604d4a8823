// The user's working folder: made on first use with the shipped catalogue and logo, the catalogue kept equal
// to the shipped one, the user's own logo and settings left alone, and failures that say where and why.
// The folders have Cyrillic names, as a Russian user's profile has: on Windows a narrow path would break.
#include "settings/user_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path Path(const std::string& utf8)
{
    return fs::u8path(utf8);
}

void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path.u8string();
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class UserFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = fs::absolute(Path("user-folder-" + name));
        fs::remove_all(root_);
        shipped_ = root_ / Path("Программа");
        home_ = root_ / Path("Пользователь") / "AppData";
        WriteFile(shipped_ / "ru" / "dspcal.mo", "catalogue 1");
        WriteFile(shipped_ / "logo.bmp", "shipped logo");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string Prepare(std::string* reason)
    {
        return PrepareUserFolder(home_.u8string(), shipped_.u8string(), reason);
    }

    fs::path root_, shipped_, home_;
};

TEST_F(UserFolderTest, FirstUseMakesTheFolderWithTheCatalogueAndLogo)
{
    std::string reason;
    const std::string folder = Prepare(&reason);
    ASSERT_EQ(folder, (home_ / "dspcal").u8string()) << reason;
    EXPECT_EQ(ReadFile(home_ / "dspcal" / "ru" / "dspcal.mo"), "catalogue 1");
    EXPECT_EQ(ReadFile(home_ / "dspcal" / "logo.bmp"), "shipped logo");
}

TEST_F(UserFolderTest, LaterUseRefreshesTheCatalogueAndKeepsTheUsersOwnFiles)
{
    std::string reason;
    ASSERT_FALSE(Prepare(&reason).empty()) << reason;
    const fs::path work = home_ / "dspcal";
    WriteFile(work / "logo.bmp", "my logo");
    WriteFile(work / "dspcal.ini", "my settings");
    WriteFile(work / "port.out", "my log");
    WriteFile(shipped_ / "ru" / "dspcal.mo", "catalogue 2, longer than the first");

    ASSERT_FALSE(Prepare(&reason).empty()) << reason;
    EXPECT_EQ(ReadFile(work / "ru" / "dspcal.mo"), "catalogue 2, longer than the first");
    EXPECT_EQ(ReadFile(work / "logo.bmp"), "my logo");
    EXPECT_EQ(ReadFile(work / "dspcal.ini"), "my settings");
    EXPECT_EQ(ReadFile(work / "port.out"), "my log");
    // Nothing of the copy is left beside the catalogue.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(work / "ru")) {
        EXPECT_EQ(entry.path().filename(), "dspcal.mo");
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(UserFolderTest, ShippedFilesThatAreMissingAreSkipped)
{
    fs::remove_all(shipped_);
    std::string reason;
    ASSERT_FALSE(Prepare(&reason).empty()) << reason;
    EXPECT_TRUE(fs::is_directory(home_ / "dspcal" / "ru"));
    EXPECT_FALSE(fs::exists(home_ / "dspcal" / "logo.bmp"));
}

TEST_F(UserFolderTest, FailuresSayWhereAndWhy)
{
    std::string reason;
    EXPECT_EQ(PrepareUserFolder("", shipped_.u8string(), &reason), "");
    EXPECT_EQ(reason, "no folder for the user's data");

    // A file where the folder should be.
    WriteFile(home_ / "dspcal", "a file");
    reason.clear();
    EXPECT_EQ(Prepare(&reason), "");
    EXPECT_EQ(reason.rfind("cannot make the working folder " + (home_ / "dspcal").u8string() + ": ", 0), 0u)
        << reason;

    // A folder (not empty) where the catalogue should be: it cannot be replaced, and the folder is not used.
    fs::remove(home_ / "dspcal");
    WriteFile(home_ / "dspcal" / "ru" / "dspcal.mo" / "something", "kept");
    reason.clear();
    EXPECT_EQ(Prepare(&reason), "");
    EXPECT_EQ(reason.rfind("cannot copy the catalogue into ", 0), 0u) << reason;
    EXPECT_EQ(ReadFile(home_ / "dspcal" / "ru" / "dspcal.mo" / "something"), "kept");
}

TEST_F(UserFolderTest, TheProgramsOwnFilesAreFound)
{
    const fs::path data = Path(ProgramDataFolder());
    EXPECT_TRUE(fs::is_directory(data)) << data.u8string();
    std::string reason;
    const std::string home = UserDataHome(&reason);
    EXPECT_FALSE(home.empty()) << reason;
}

#ifndef _WIN32
// Linux follows the XDG base directory rules; a relative XDG_DATA_HOME is ignored.
TEST_F(UserFolderTest, TheUsersDataFolderFollowsTheXdgRules)
{
    const char* savedHome = std::getenv("HOME");
    const char* savedXdg = std::getenv("XDG_DATA_HOME");
    const std::string keepHome = savedHome != nullptr ? savedHome : "";
    const std::string keepXdg = savedXdg != nullptr ? savedXdg : "";

    struct Case {
        const char* home;
        const char* xdg;
        const char* expected;
    } cases[] = {
        {"/home/a", "/data/b", "/data/b"},
        {"/home/a", nullptr, "/home/a/.local/share"},
        {"/home/a", "relative/data", "/home/a/.local/share"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        c.home != nullptr ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        c.xdg != nullptr ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
        std::string reason;
        EXPECT_EQ(UserDataHome(&reason), c.expected) << (c.xdg != nullptr ? c.xdg : "(no XDG_DATA_HOME)");
        if (c.expected[0] == '\0') {
            EXPECT_EQ(reason, "HOME is not set: no place for the working folder");
        }
    }

    // EnterUserFolder makes the folder and works in it.
    setenv("XDG_DATA_HOME", home_.c_str(), 1);
    const fs::path before = fs::current_path();
    std::string reason;
    const std::string folder = EnterUserFolder(&reason);
    const fs::path now = fs::current_path();
    fs::current_path(before);
    EXPECT_EQ(folder, (home_ / "dspcal").string()) << reason;
    EXPECT_EQ(now, home_ / "dspcal");

    savedHome != nullptr ? setenv("HOME", keepHome.c_str(), 1) : unsetenv("HOME");
    savedXdg != nullptr ? setenv("XDG_DATA_HOME", keepXdg.c_str(), 1) : unsetenv("XDG_DATA_HOME");
}
#endif

}  // namespace
