// The Windows build, osvinke.exe, end to end under Wine in a private Xvfb
// server managed by openbox: what the first frame shows, and how it ends.

#include "frame_census.hpp"
#include "x_session.hpp"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace xsession;
using namespace frames;

namespace
{
// A prefix of the tests' own; quiet, and never offering to download the .NET
// or HTML engines that the program does not use.
const std::vector<std::string> wineEnvironment{
    "WINEPREFIX=" WINE_PREFIX,
    "WINEDEBUG=-all",
    "WINEDLLOVERRIDES=mscoree,mshtml=",
};

// The first run in a new prefix sets the prefix up first.
constexpr std::chrono::milliseconds wineTimeout = 180s;

class WindowsProgramUnderWine : public testing::Test
{
  protected:
    void SetUp() override
    {
        server = std::make_unique<Xvfb>(1280, 1024);
        manager = std::make_unique<WindowManager>(*server);
        // Wine's services start with the first program and keep the display it had.
        program = std::make_unique<Process>(std::vector<std::string>{WINE_EXECUTABLE, OSVINKE_WINDOWS_PROGRAM},
                                            server->name(), wineEnvironment);
        const std::optional<WindowId> found = waitForWindow(display(), "OSVINKE", wineTimeout);
        ASSERT_TRUE(found) << "no window titled OSVINKE appeared; standard error:\n" << program->standardError();
        window = *found;
    }

    void TearDown() override
    {
        program.reset();
        Process stop({WINESERVER_EXECUTABLE, "--kill"}, server->name(), wineEnvironment);
        stop.waitForExit();
        manager.reset();
        server.reset();
    }

    Display* display() const { return server->display(); }

    void expectEndsSuccessfully()
    {
        const std::optional<ExitStatus> status = program->waitForExit();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(status->exited && status->code == 0) << describe(*status) << "\n" << program->standardError();
    }

    std::unique_ptr<Xvfb> server;
    std::unique_ptr<WindowManager> manager;
    std::unique_ptr<Process> program;
    WindowId window = 0;
};
} // namespace

TEST_F(WindowsProgramUnderWine, ShowsTheWholeFigureAloneAndEndsOnEscape)
{
    expectTitledAtItsOwnSize(display(), window);

    const Image first = waitForPixel(display(), window, yellow, wineTimeout);
    ASSERT_FALSE(first.pixels.empty()) << "no frame was shown";
    expectTheWholeFigureAlone(census(first));

    focus(display(), window);
    key(display(), XK_Escape, true);
    expectEndsSuccessfully();
}

TEST_F(WindowsProgramUnderWine, ManagersCloseEndsIt)
{
    ASSERT_FALSE(waitForPixel(display(), window, yellow, wineTimeout).pixels.empty());
    std::string error;
    ASSERT_TRUE(server->wmctrl({"-c", std::to_string(window)}, error)) << "wmctrl failed: " << error;
    expectEndsSuccessfully();
}
