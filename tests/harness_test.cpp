// The harness's own promises: a program that a test starts sees nothing of
// the caller's desktop session, sees the fixture's variables, and ends with
// its group; and the window tests' judges reject what is wrong.

#include "frame_census.hpp"
#include "process.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace harness;

namespace
{
// The value a C program's getenv would find: the first of its name.
std::optional<std::string> lookUp(const std::vector<std::string>& environment, const std::string& name)
{
    for (const std::string& variable : environment)
        if (variable.rfind(name + "=", 0) == 0)
            return variable.substr(name.size() + 1);
    return std::nullopt;
}

// Whether a process has ended: gone, or a zombie that whoever took it on
// after its parent ended (ctest, where it is a subreaper) has not reaped yet.
bool ended(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(") ");
    return kill(pid, 0) != 0 || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
}

// The caller's session, as a desktop sets it, for the length of one test.
class CallersSession : public testing::Test
{
  protected:
    void SetUp() override
    {
        for (const auto& [name, value] : session)
        {
            const char* before = getenv(name);
            saved.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            setenv(name, value, 1);
        }
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved)
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }

    static constexpr std::pair<const char*, const char*> session[] = {
        {"DISPLAY", ":0"},
        {"XAUTHORITY", "/run/user/1000/.mutter-Xwaylandauth.ABCDEF"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
        {"HOME", "/home/someone"},
        {"XDG_CONFIG_HOME", "/home/someone/.config"},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
    };
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};
} // namespace

TEST_F(CallersSession, NeverReachesAProgramUnlessTheFixturePassesItOn)
{
    const std::vector<std::string> environment = programEnvironment({}, {});
    for (const auto& [name, value] : session)
        EXPECT_NE(lookUp(environment, name), std::optional<std::string>(value)) << name;
    EXPECT_EQ(lookUp(environment, "DISPLAY"), std::nullopt);
    EXPECT_EQ(lookUp(environment, "XAUTHORITY"), std::nullopt);
    EXPECT_EQ(lookUp(environment, "WAYLAND_DISPLAY"), std::nullopt);
    EXPECT_EQ(lookUp(environment, "XDG_RUNTIME_DIR"), std::nullopt);
    EXPECT_EQ(lookUp(environment, "DBUS_SESSION_BUS_ADDRESS"), std::nullopt);
    EXPECT_EQ(lookUp(environment, "XDG_CURRENT_DESKTOP"), std::nullopt);
    // The tests' own home, and the caller's PATH.
    ASSERT_TRUE(lookUp(environment, "HOME"));
    EXPECT_EQ(lookUp(environment, "XDG_CONFIG_HOME"), *lookUp(environment, "HOME") + "/.config");
    EXPECT_EQ(lookUp(environment, "PATH"), std::optional<std::string>(getenv("PATH")));
}

TEST_F(CallersSession, TheFixturesDisplayAndVariablesReplaceTheCallersOnce)
{
    const std::vector<std::string> environment = programEnvironment(
        {":7", "/build/cookie"}, {"HOME=/build/home", "XDG_RUNTIME_DIR=/build/run", "GL_FRAME_RECORD=/build/frames"});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"DISPLAY", ":7"},
        {"XAUTHORITY", "/build/cookie"},
        {"HOME", "/build/home"},
        {"XDG_RUNTIME_DIR", "/build/run"},
        {"GL_FRAME_RECORD", "/build/frames"},
    };
    for (const auto& [name, value] : expected)
    {
        EXPECT_EQ(lookUp(environment, name), std::optional<std::string>(value)) << name;
        const std::string prefix = name + "=";
        EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                                [&prefix](const std::string& v) { return v.rfind(prefix, 0) == 0; }),
                  1)
            << name << " is set more than once";
    }
}

// The judges of the window tests, each tried on frames that are wrong in
// one way: every one of them must be rejected, with a message that says how.
namespace
{
using frames::black;
using frames::yellow;

// A frame of the window's size whose yellow pixels span the figure's extent,
// shifted by `dx` pixels, as a frame of the real figure does.
// With `outlineOnly`, the box's edges alone: yellow where the figure lies,
// but a few hundred pixels of it, not the figure's many thousands.
Image figureLikeFrame(int dx = 0, bool outlineOnly = false)
{
    Image image{frames::windowWidth, frames::windowHeight, {}};
    image.pixels.assign(static_cast<std::size_t>(image.width * image.height), black);
    const int left = static_cast<int>(facts::figureLeft) + dx;
    const int right = static_cast<int>(facts::figureRight) + dx;
    const int top = static_cast<int>(facts::figureTop);
    const int bottom = static_cast<int>(facts::figureBottom);
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            if (y == top || y == bottom || x == left || x == right || (!outlineOnly && (x + y) % 7 == 0))
                image.pixels[static_cast<std::size_t>(y * image.width + x)] = yellow;
    return image;
}

Image withPixel(const Image& image, int x, int y, Rgb colour)
{
    Image changed = image;
    changed.pixels.at(static_cast<std::size_t>(y * changed.width + x)) = colour;
    return changed;
}
} // namespace

TEST(Census, CountsYellowOtherColoursAndWhereTheYellowLies)
{
    Image image{4, 3, std::vector<Rgb>(12, black)};
    image.pixels.at(1) = yellow;                // (1, 0)
    image.pixels.at(11) = yellow;               // (3, 2)
    image.pixels.at(6) = Rgb{255, 0, 255};      // (2, 1)
    image.pixels.at(8) = Rgb{255, 255, 1};      // (0, 2): all but yellow
    const frames::Census counted = frames::census(image);
    EXPECT_EQ(counted.yellow, 2u);
    EXPECT_EQ(counted.other, 2u);
    EXPECT_EQ(counted.yellowBox.left, 1);
    EXPECT_EQ(counted.yellowBox.top, 0);
    EXPECT_EQ(counted.yellowBox.right, 3);
    EXPECT_EQ(counted.yellowBox.bottom, 2);
}

TEST(Census, TheWholeFigureJudgeTakesAFigureAndRejectsEachWrongFrame)
{
    const frames::Census figure = frames::census(figureLikeFrame());
    EXPECT_EQ(frames::failuresOf([&] { frames::expectTheWholeFigureAlone(figure); }), "");

    struct Case
    {
        const char* name;
        Image frame;
        const char* message; // a part of what the judge says
    };
    const int left = static_cast<int>(facts::figureLeft);
    const int right = static_cast<int>(facts::figureRight);
    const int top = static_cast<int>(facts::figureTop);
    const int bottom = static_cast<int>(facts::figureBottom);
    const int middleX = (left + right) / 2;
    const int middleY = (top + bottom) / 2;
    const Image blank{frames::windowWidth, frames::windowHeight,
                      std::vector<Rgb>(static_cast<std::size_t>(frames::windowWidth * frames::windowHeight), black)};
    const Case cases[] = {
        {"nothing drawn", blank, "counted.yellow"},
        {"the figure's extent alone", figureLikeFrame(0, true), "counted.yellow"},
        {"a pixel of another colour", withPixel(figureLikeFrame(), 10, 10, Rgb{255, 0, 255}),
         "neither black nor yellow"},
        {"the figure moved", figureLikeFrame(12), "box.left"},
        {"yellow beyond the figure", withPixel(figureLikeFrame(), 700, 500, yellow), "yellowBox.right"},
        // Two pixels out, on each side: more than the judge's rounding allows.
        {"yellow just left of the figure", withPixel(figureLikeFrame(), left - 2, middleY, yellow), "yellowBox.left"},
        {"yellow just right of the figure", withPixel(figureLikeFrame(), right + 2, middleY, yellow),
         "yellowBox.right"},
        {"yellow just above the figure", withPixel(figureLikeFrame(), middleX, top - 2, yellow), "yellowBox.top"},
        {"yellow just below the figure", withPixel(figureLikeFrame(), middleX, bottom + 2, yellow), "yellowBox.bottom"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const frames::Census counted = frames::census(c.frame);
        const std::string said = frames::failuresOf([&] { frames::expectTheWholeFigureAlone(counted); });
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
    }
}

TEST(Census, AFrameThatDiffersInOnePixelIsAnotherFrame)
{
    EXPECT_EQ(figureLikeFrame(), figureLikeFrame());
    EXPECT_FALSE(figureLikeFrame() == withPixel(figureLikeFrame(), 375, 275, yellow));
    EXPECT_FALSE(figureLikeFrame() == (Image{frames::windowHeight, frames::windowWidth, figureLikeFrame().pixels}));
}

TEST(ExitStatuses, AreDecodedAsExitCodesOrSignals)
{
    struct Case
    {
        const char* script;
        bool exited;
        int code;
        const char* described;
    };
    const Case cases[] = {
        {"exit 0", true, 0, "exit status 0"},
        {"exit 3", true, 3, "exit status 3"},
        {"kill -SEGV $$", false, 11, "signal 11"},
        {"kill -KILL $$", false, 9, "signal 9"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.script);
        Process program(std::vector<std::string>{"/bin/sh", "-c", c.script}, DisplayAccess{});
        const std::optional<ExitStatus> status = program.waitForExit();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->exited, c.exited);
        EXPECT_EQ(status->code, c.code);
        EXPECT_EQ(describe(*status), c.described);
    }
}

TEST(Processes, WhatAProgramStartedEndsWithIt)
{
    const std::string marker = temporaryFile("osvinke-child");
    int child = 0;
    {
        const Process program(std::vector<std::string>{"/bin/sh", "-c", "sleep 300 & echo $! >\"$0\"; wait", marker},
                              DisplayAccess{});
        ASSERT_TRUE(waitUntil(defaultTimeout, [&] { return readFile(marker).find('\n') != std::string::npos; }));
        child = std::stoi(readFile(marker));
        // The premise: the program leads a group of its own, and what it
        // started is in it. Where not, the child is ended here, or the
        // program's end would wait the whole sleep for it.
        const bool grouped = getpgid(program.pid()) == program.pid() && getpgid(child) == program.pid();
        if (!grouped)
            kill(child, SIGKILL);
        ASSERT_TRUE(grouped) << "the program " << program.pid() << " is in the group " << getpgid(program.pid())
                             << " and its child in " << getpgid(child);
    }
    EXPECT_TRUE(waitUntil(defaultTimeout, [&] { return ended(child); })) << "sleep " << child << " outlived its group";
    removeTemporary(marker);
}

namespace
{
// The program that the outlasting test's second test started, and the
// temporary file it keeps, as its output says them ("started PID, keeping
// PATH"); pid 0 where it says none.
struct OutlastingsProgram
{
    pid_t pid = 0;
    std::string temporary;
};
OutlastingsProgram startedBy(const std::string& output)
{
    const std::size_t started = output.find("started ");
    const std::size_t keeping = output.find(", keeping ");
    const std::size_t end = output.find('\n', keeping);
    if (started == std::string::npos || keeping == std::string::npos || end == std::string::npos)
        return {};
    return {std::stoi(output.substr(started + 8)), output.substr(keeping + 10, end - keeping - 10)};
}
} // namespace

// The watch on a session test's time, on a test that would never end: the
// test fails a little before ctest's limit, saying what it and the program it
// waits for are doing; that program is asked to end, and ends, and the
// harness's temporary files go. The test before it, which ends in time, is
// left alone.
TEST(SessionTestWatch, EndsATestThatOutlastsItsTimeSayingWhatItWasDoing)
{
    const std::string own = temporaryFolder("osvinke-watch") + "/made by the program";
    Process tests(std::vector<std::string>{OUTLASTING_TEST}, DisplayAccess{}, {"OUTLASTING_FILE=" + own});
    const std::optional<ExitStatus> status = tests.waitForExit();
    ASSERT_TRUE(status) << "the watch did not end the test; " << tests.state();
    EXPECT_EQ(describe(*status), "exit status 1");
    const std::string output = tests.standardOutput();
    const std::string said = tests.standardError();
    EXPECT_NE(output.find("[       OK ] Outlasting.EndsInTime"), std::string::npos) << output;
    EXPECT_EQ(said.find("EndsInTime"), std::string::npos) << said;
    EXPECT_EQ(said.rfind("Outlasting.WaitsForAProgramThatNeverEnds has run for 5 s, 20 s short of ctest's limit; it "
                         "is ended here. What it and the programs it started were doing:\nprocess " +
                             std::to_string(tests.pid()) + ": ",
                         0),
              0)
        << said;
    // The premise: the program had started, and made its file.
    const OutlastingsProgram started = startedBy(output);
    ASSERT_NE(started.pid, 0) << output;
    const pid_t waiting = started.pid;
    const std::string& temporary = started.temporary;
    EXPECT_NE(said.find("process " + std::to_string(waiting) + ": /bin/sh -c trap"), std::string::npos) << said;
    EXPECT_NE(said.find("sleep: state S"), std::string::npos) << said;
    EXPECT_TRUE(waitUntil(defaultTimeout, [&] { return ended(waiting); }))
        << "the program that the test waited for outlived it";
    EXPECT_FALSE(std::ifstream(own).good()) << "the program was not asked to end: its file is still there";
    EXPECT_FALSE(std::ifstream(temporary).good()) << temporary << " is still there";
    removeTemporary(own.substr(0, own.rfind('/')));
}

// A session test interrupted as a terminal's Ctrl-C or a CI engine's timeout
// interrupts it, the programs it started being in process groups of their
// own, which the signal never reaches: it ends them, removes the harness's
// temporary files and ends by the signal.
TEST(SessionTestWatch, EndsWhatATestStartedWhenInterrupted)
{
    for (const int signal : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(signal);
        const std::string own = temporaryFolder("osvinke-interrupted") + "/made by the program";
        Process tests(std::vector<std::string>{OUTLASTING_TEST, "--gtest_filter=*NeverEnds"}, DisplayAccess{},
                      {"OUTLASTING_FILE=" + own});
        OutlastingsProgram started;
        ASSERT_TRUE(waitUntil(defaultTimeout, [&] { return (started = startedBy(tests.standardOutput())).pid != 0; }))
            << "the program was not started; " << tests.state();
        kill(tests.pid(), signal);
        const std::optional<ExitStatus> status = tests.waitForExit();
        ASSERT_TRUE(status) << "still running after the signal; " << tests.state();
        EXPECT_EQ(describe(*status), "signal " + std::to_string(signal));
        EXPECT_EQ(tests.standardError(),
                  "interrupted by signal " + std::to_string(signal) + ": ended the programs the tests started\n");
        EXPECT_TRUE(waitUntil(defaultTimeout, [&] { return ended(started.pid); }))
            << "the program that the test waited for outlived it";
        EXPECT_FALSE(std::ifstream(own).good()) << "the program was not asked to end: its file is still there";
        EXPECT_FALSE(std::ifstream(started.temporary).good()) << started.temporary << " is still there";
        removeTemporary(own.substr(0, own.rfind('/')));
    }
}
