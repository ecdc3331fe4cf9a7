// README's own commands as a reader runs them: ./run.sh shows the program, or
// says why it cannot, and ./package.sh prints an install line that works.
// Both find the program already built by the test script, so they only check
// that nothing is missing and nothing changed.

#include "round_trip.hpp"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

using namespace harness;
namespace fs = std::filesystem;

namespace
{
const fs::path project = PROJECT_SOURCE_DIR;

// A configure and a build with nothing to do, or a whole build where the
// program is not built yet.
constexpr std::chrono::milliseconds buildTimeout = 600s;

std::vector<std::string> script(const char* name)
{
    return {BASH_EXECUTABLE, (project / name).string()};
}
} // namespace

TEST(ReadmeCommands, RunShowsTheProgramUntilEscape)
{
    const Xvfb server(1280, 1024);
    RoundTrip run(script("run.sh"), server, {}, buildTimeout);
    ASSERT_TRUE(run.shown()) << "no window and figure appeared:\n" << run.said();
    // The command becomes the program: a launcher's signal reaches the window, and no shell waits behind it.
    std::error_code unread;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(run.process().pid()) + "/exe", unread),
              fs::weakly_canonical(project / "build/program/osvinke"));
    const std::optional<ExitStatus> status = run.press(XK_Escape);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(status->exited && status->code == 0) << describe(*status) << "\n" << run.said();
}

TEST(ReadmeCommands, RunWithoutADisplaySaysSoAndFails)
{
    Process run(script("run.sh"), "");
    const std::optional<ExitStatus> status = run.waitForExit(buildTimeout);
    ASSERT_TRUE(status) << "still running";
    EXPECT_FALSE(status->exited && status->code == 0) << describe(*status);
    EXPECT_EQ(run.standardError(), "run.sh: no display: DISPLAY is not set. Run this in a graphical session, or under "
                                   "a virtual one (package xvfb): xvfb-run -a ./run.sh\n");
}

TEST(ReadmeCommands, RunEndsWithTheProgramsOwnStatusAndMessage)
{
    Process run(script("run.sh"), ":4093");
    const std::optional<ExitStatus> status = run.waitForExit(buildTimeout);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(status->exited && status->code == 1) << describe(*status);
    const std::string error = run.standardError();
    const std::string said = "OSVINKE: cannot open the X display \":4093\"\n";
    EXPECT_TRUE(error.size() >= said.size() && error.compare(error.size() - said.size(), said.size(), said) == 0)
        << error;
}

TEST(ReadmeCommands, PackagePrintsAnInstallLineWhosePathExists)
{
    Process package(script("package.sh"), "");
    const std::optional<ExitStatus> status = package.waitForExit(buildTimeout);
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(status->exited && status->code == 0) << describe(*status) << "\n" << package.standardError();

    const std::string output = package.standardOutput();
    const std::string command = "    sudo apt install ./";
    const std::size_t at = output.find(command);
    ASSERT_NE(at, std::string::npos) << output;
    const std::size_t start = at + command.size();
    const fs::path deb = project / output.substr(start, output.find('\n', start) - start);
    EXPECT_TRUE(fs::is_regular_file(deb)) << deb << " does not exist";
    EXPECT_EQ(deb.extension(), ".deb");
}
