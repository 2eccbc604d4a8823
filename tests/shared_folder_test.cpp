// The window and dspctl started with --user-folder work in one folder: a "Write" in the window and one by
// dspctl land in the one calibration journal there, in the order they were made.
#include "dspctl_test_support.h"
#include "window_test_support.h"


#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/coefficients_page.h"
#include "app/connection_page.h"
#include "settings/user_folder.h"

// Under LeakSanitizer: the font stack below the toolkit keeps allocations it no longer points to.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libXft.so\nleak:libfltk.so\nleak:libX11.so\n";
}

namespace {

using namespace windowtest;
using namespace dspctltest;

// dspctl as a program of its own, started in from with this process's environment.
Outcome RunDspctl(const std::vector<std::string>& args, const fs::path& from)
{
    return FinishIn(from.string(), SpawnIn(from.string(), args, {}));
}

class SharedFolderTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        const char* xdg = std::getenv("XDG_DATA_HOME");
        hadXdg_ = xdg != nullptr;
        if (hadXdg_)
            savedXdg_ = xdg;
    }

    void TearDown() override
    {
        hadXdg_ ? setenv("XDG_DATA_HOME", savedXdg_.c_str(), 1) : unsetenv("XDG_DATA_HOME");
        WindowTest::TearDown();
    }

private:
    bool hadXdg_ = false;
    std::string savedXdg_;
};

TEST_F(SharedFolderTest, AWriteInTheWindowAndOneByDspctlLandInOneJournalInOrder)
{
    const fs::path data = root / "data";
    const fs::path folder = data / "dspcal";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // What the window's main does for --user-folder, before the window is built.
    std::string reason;
    ASSERT_EQ(EnterUserFolder(&reason), folder.string()) << reason;
    ASSERT_EQ(fs::current_path(), folder);
    {
        // The saved port, as a user writes it (README, "Against a real controller").
        std::ofstream ini(folder / "dspcal.ini", std::ios::binary);
        ini << "[\xc3\x8e\xc3\xa1\xc3\xb9\xc3\xa8\xc3\xa5]\r\n\xc3\x8f\xc3\xae\xc3\xb0\xc3\xb2=ttyUSB0\r\n";
    }

    sim::ControllerConfig config = SimulatedController(1);
    config.password = 5173;
    for (int i = 0; i < 2; ++i) {
        config.nozzle[0][i].coefficient = 1.0;
        config.nozzle[0][i].ratioB = 1.0;
    }
    Connect(config);
    Type(0, "10.5");
    form->WriteButton->do_callback();
    RunUntilIdle();
    EXPECT_TRUE(Alerts().empty()) << Alerts().front();
    ASSERT_EQ(JournalRows().size(), 2u) << "the window's line, in its working folder";
    // "Close Port": the line is dspctl's now.
    TogglePort();
    ASSERT_FALSE(PortOpenWhenIdle());

    // Started elsewhere, as from a terminal's home; the port is the one saved in the shared folder.
    const Outcome o = RunDspctl({"--user-folder", "write", "--nozzle", "2", "--value", "10.5"}, workDir);
    ASSERT_EQ(o.code, 0) << o.err;

    const auto rows = JournalRows((folder / "dspcal-journal.csv").string());
    ASSERT_EQ(rows.size(), 3u) << ReadFile(folder / "dspcal-journal.csv");
    EXPECT_EQ(rows[0][kJournalTime], "time");
    for (size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        ASSERT_EQ(rows[i].size(), static_cast<size_t>(kJournalColumns));
        EXPECT_EQ(rows[i][kJournalNozzle], std::to_string(i)) << "the window's write first, then dspctl's";
        EXPECT_EQ(rows[i][kJournalPort], "ttyUSB0");
        EXPECT_EQ(rows[i][kJournalNewCoefficient], "1.050000");
        EXPECT_EQ(rows[i][kJournalResult], "confirmed");
    }
    EXPECT_LE(rows[1][kJournalTime], rows[2][kJournalTime]);
    EXPECT_FALSE(fs::exists(workDir / "dspcal-journal.csv"));
    // This process started its port system before it moved; only dspctl's port.out can be in the folder.
    EXPECT_TRUE(fs::is_regular_file(folder / "port.out"));
}

}  // namespace
