// The Windows build end to end under Wine in a private Xvfb server managed by
// openbox: osvinke.exe, what its first frame shows and how it ends, and its
// installer's round trip in a Wine prefix of its own.

#include "frame_census.hpp"
#include "icon_judge.hpp"
#include "wine_environment.hpp"
#include "x_windows.hpp"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace harness;
using namespace frames;
using namespace icons;

namespace
{
// Wine as the build runs the Windows unit tests, in the prefix given.
std::vector<std::string> wineEnvironment(const std::string& prefix)
{
    std::vector<std::string> environment;
    for (std::string variable : wineEnvironmentPattern)
    {
        for (std::size_t at; (at = variable.find("<prefix>")) != std::string::npos;)
            variable.replace(at, 8, prefix);
        environment.push_back(variable);
    }
    return environment;
}

// The first run in a new prefix sets the prefix up first.
constexpr std::chrono::milliseconds wineTimeout = 180s;

// A Windows command, run so that its exit code is said. Wine's server kills
// a process whose Unix side lingers after its last Windows thread has ended
// (for half a second in Wine 10, which a busy machine outlasts), so the status
// of Wine's loader is not always the command's: cmd prints the exit code that
// Windows keeps for the command before it ends itself. A program named by its
// Unix path is named by its path on Wine's drive Z:.
std::vector<std::string> sayingItsExitCode(std::vector<std::string> command)
{
    if (!command.empty() && command.front().rfind('/', 0) == 0)
    {
        command.front().insert(0, "Z:");
        std::replace(command.front().begin(), command.front().end(), '/', '\\');
    }
    command.insert(command.begin(), {WINE_EXECUTABLE, "cmd", "/v:on", "/c"});
    command.insert(command.end(), {"&", "echo", "!errorlevel!"});
    return command;
}

// What such a run printed: the command's own output, without carriage
// returns, and the exit code said in the last line, where that line is one of
// digits alone.
struct Said
{
    std::string output;
    std::optional<int> exitCode;
};

Said said(const Process& run)
{
    std::string printed = run.standardOutput();
    printed.erase(std::remove(printed.begin(), printed.end(), '\r'), printed.end());
    if (printed.empty() || printed.back() != '\n')
        return {printed, std::nullopt};
    const std::size_t start = printed.find_last_of('\n', printed.size() - 2) + 1;
    const std::string last = printed.substr(start, printed.size() - 1 - start);
    if (last.empty() || last.find_first_not_of("0123456789") != std::string::npos)
        return {printed, std::nullopt};
    return {printed.substr(0, start), std::stoi(last)};
}

// Debian's Wine keeps its server's socket in a folder of its own in the
// temporary folder, which the prefix's file "wineserver" names, and leaves it
// there when the server ends: it goes with the services. Upstream's Wine
// shares one folder between prefixes and writes no such file.
void removeServersFolder(const std::string& prefix)
{
    std::ifstream named(prefix + "/wineserver");
    std::string folder;
    if (!(named >> folder) || folder.rfind("wine-", 0) != 0 || folder.find('/') != std::string::npos)
        return;
    const char* temporary = std::getenv("TMPDIR");
    std::filesystem::remove_all(std::filesystem::path(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") /
                                folder);
}

// A private Xvfb server managed by openbox for the Windows programs of one
// Wine prefix, whose services end with it.
class WineDisplay : public testing::Test
{
  protected:
    explicit WineDisplay(std::string winePrefix, XvfbScreen offered = {})
        : prefix(std::move(winePrefix)), screen(offered)
    {
    }

    void SetUp() override
    {
        server = std::make_unique<Xvfb>(1280, 1024, screen);
        manager = std::make_unique<WindowManager>("openbox", *server);
    }

    void TearDown() override
    {
        Process stop({WINESERVER_EXECUTABLE, "--kill"}, server->access(), environment());
        stop.waitForExit();
        Process ended({WINESERVER_EXECUTABLE, "--wait"}, server->access(), environment());
        ended.waitForExit();
        removeServersFolder(prefix);
        manager.reset();
        server.reset();
    }

    std::vector<std::string> environment() const { return wineEnvironment(prefix); }

    const std::string prefix;
    const XvfbScreen screen;
    std::unique_ptr<Xvfb> server;
    std::unique_ptr<WindowManager> manager;
};

class WindowsProgramUnderWine : public WineDisplay
{
  protected:
    WindowsProgramUnderWine() : WineDisplay(WINE_PREFIX) {}

    void SetUp() override
    {
        WineDisplay::SetUp();
        // Wine's services start with the first program and keep the display it had.
        program =
            std::make_unique<Process>(sayingItsExitCode({OSVINKE_WINDOWS_PROGRAM}), server->access(), environment());
        const std::optional<WindowId> found = waitForWindow(display(), facts::title, wineTimeout);
        ASSERT_TRUE(found) << "no window titled OSVINKE appeared; " << whyNoWindow(display(), *program, manager.get());
        window = *found;
    }

    void TearDown() override
    {
        program.reset();
        WineDisplay::TearDown();
    }

    Display* display() const { return server->display(); }

    void expectEndsSuccessfully()
    {
        ASSERT_TRUE(program->waitForExit()) << "still running";
        EXPECT_EQ(said(*program).exitCode, 0) << "cmd said \"" << program->standardOutput() << "\"\n"
                                              << program->standardError();
    }

    std::unique_ptr<Process> program;
    WindowId window = 0;
};
} // namespace

TEST_F(WindowsProgramUnderWine, ShowsItsIconAndTheWholeFigureAloneAndEndsOnEscape)
{
    expectTitledAtItsOwnSize(display(), window);

    const Image first = waitForPixel(display(), window, yellow, wineTimeout);
    ASSERT_FALSE(first.pixels.empty()) << "no frame was shown";
    expectTheWholeFigureAlone(census(first));
    // SFML gives Windows one image, the largest, which Wine hands on to the X window.
    expectTheProgramsIcon(netWmIcon(display(), window), {iconImages.back()});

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

namespace
{
// On an X display without GLX, Wine has no OpenGL pixel format to give, as
// Windows has none without a driver.
class WindowsProgramWithoutOpenGL : public WineDisplay
{
  protected:
    WindowsProgramWithoutOpenGL() : WineDisplay(WINE_PREFIX, XvfbScreen::withoutGlx()) {}
};
} // namespace

TEST_F(WindowsProgramWithoutOpenGL, SaysSoInOneLineAndExitsWithOne)
{
    Process program(sayingItsExitCode({OSVINKE_WINDOWS_PROGRAM}), server->access(), environment());
    ASSERT_TRUE(program.waitForExit(wineTimeout)) << "still running";
    EXPECT_EQ(said(program).exitCode, 1) << "cmd said \"" << program.standardOutput() << "\"";
    std::string error = program.standardError();
    error.erase(std::remove(error.begin(), error.end(), '\r'), error.end());
    EXPECT_EQ(error, "OSVINKE: no OpenGL context can be made\n");
}

#ifdef OSVINKE_WINDOWS_INSTALLER
namespace
{
namespace fs = std::filesystem;

const std::string installerPrefix = WINE_PREFIX "-installer";
const fs::path driveC = fs::path(installerPrefix) / "drive_c";
const fs::path installed = driveC / "Program Files" / "OSVINKE";
const fs::path shortcut = driveC / "ProgramData/Microsoft/Windows/Start Menu/Programs/OSVINKE/OSVINKE.lnk";
const char* const uninstallKey = R"(HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OSVINKE)";

// What the installer may change: the files under drive_c, Wine's temporary
// folders aside, and the HKLM and HKCU software hives, as reg exports them.
struct Snapshot
{
    std::vector<std::string> files;
    std::string machine;
    std::string user;
};

class WindowsInstallerUnderWine : public WineDisplay
{
  protected:
    WindowsInstallerUnderWine() : WineDisplay(installerPrefix) {}

    // Each wait of the round trip, so that a step that does not end fails the
    // test, naming the step, while ctest still waits for it: at most the
    // wait of one Wine command, and never past a minute before ctest's limit,
    // which leaves the time to end Wine's services.
    std::chrono::milliseconds left() const
    {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return std::max(std::chrono::milliseconds(0), std::min(wineTimeout, remaining));
    }

    // For a failure's message: what the prefix's processes were doing.
    std::string prefixProcesses() const { return "the prefix's processes:\n" + processesWith("WINEPREFIX=" + prefix); }

    void SetUp() override
    {
        fs::remove_all(installerPrefix);
        fs::remove_all(installerPrefix + "-xdg");
        fs::create_directories(installerPrefix);
        WineDisplay::SetUp();
        ASSERT_TRUE(wine({"wineboot"})) << "wineboot failed";
    }

    void TearDown() override
    {
        WineDisplay::TearDown();
        fs::remove_all(installerPrefix);
        fs::remove_all(installerPrefix + "-xdg");
    }

    // A Windows command under Wine, and then everything it started: an
    // uninstaller, say, runs again from a copy of itself in %TEMP%. It
    // succeeds where cmd says it ended with 0.
    bool wine(const std::vector<std::string>& command, std::string* output = nullptr)
    {
        std::string named = "wine";
        for (const std::string& word : command)
            named += " " + word;
        Process run(sayingItsExitCode(command), server->access(), environment());
        const std::optional<ExitStatus> status = run.waitForExit(left());
        if (!status)
            ADD_FAILURE() << named << " did not end; " << prefixProcesses();
        Process settle({WINESERVER_EXECUTABLE, "--wait"}, server->access(), environment());
        if (status && !settle.waitForExit(left()))
            ADD_FAILURE() << "what " << named << " started did not end; " << prefixProcesses();
        const Said ended = said(run);
        if (output != nullptr)
            *output = ended.output;
        if (status && ended.exitCode != 0)
            ADD_FAILURE() << named << ": cmd said \"" << run.standardOutput() << "\"\n" << run.standardError();
        return status && ended.exitCode == 0;
    }

    const std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(OSVINKE_TEST_TIMEOUT) - 60s;

    Snapshot snapshot()
    {
        Snapshot taken;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(driveC))
        {
            const std::string path = fs::relative(entry.path(), driveC).generic_string();
            std::string lower = path;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (lower.rfind("windows/temp", 0) != 0 && lower.find("/temp/") == std::string::npos &&
                (lower.size() < 5 || lower.compare(lower.size() - 5, 5, "/temp") != 0))
                taken.files.push_back(path);
        }
        std::sort(taken.files.begin(), taken.files.end());
        const std::string exported = installerPrefix + "-export.reg";
        for (auto [hive, text] :
             {std::pair{"HKLM\\Software", &taken.machine}, std::pair{"HKCU\\Software", &taken.user}})
        {
            EXPECT_TRUE(wine({"reg", "export", hive, "Z:" + exported, "/y"})) << "cannot export " << hive;
            *text = readFile(exported);
            fs::remove(exported);
        }
        return taken;
    }
};
} // namespace

TEST_F(WindowsInstallerUnderWine, InstallsSilentlyStartsFromItsShortcutAndUninstallsWithoutATrace)
{
    const Snapshot before = snapshot();

    // Without /D: where the installer puts it by default, the 64-bit Program Files.
    ASSERT_TRUE(wine({OSVINKE_WINDOWS_INSTALLER, "/S"})) << "the installer failed";

    // The files, and the shortcut to the program among them.
    for (const char* file : {"osvinke.exe", "README.md", "copyright.txt", "Uninstall.exe"})
        EXPECT_TRUE(fs::is_regular_file(installed / file)) << file;
    ASSERT_TRUE(fs::is_regular_file(shortcut));
    ASSERT_NE(readFile(shortcut.string()).find(R"(C:\Program Files\OSVINKE\osvinke.exe)"), std::string::npos)
        << R"(the shortcut does not start C:\Program Files\OSVINKE\osvinke.exe)";

    // Apps & features.
    std::string entry;
    ASSERT_TRUE(wine({"reg", "query", uninstallKey}, &entry)) << "no uninstall entry";
    for (const std::string value :
         {"DisplayName    REG_SZ    OSVINKE\n",
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): the version joins the literals
          "DisplayVersion    REG_SZ    " OSVINKE_VERSION "\n", "Publisher    REG_SZ    The OSVINKE developers\n",
          "DisplayIcon    REG_SZ    C:\\Program Files\\OSVINKE\\osvinke.exe\n",
          "UninstallString    REG_SZ    \"C:\\Program Files\\OSVINKE\\Uninstall.exe\"\n"})
        EXPECT_NE(entry.find(value), std::string::npos) << value << "in\n" << entry;

    // The program, as the Start menu starts it.
    {
        Process program({WINE_EXECUTABLE, "start", "/wait", "/unix", shortcut.string()}, server->access(),
                        environment());
        const std::optional<WindowId> window = waitForWindow(server->display(), facts::title, left());
        ASSERT_TRUE(window) << "no window titled OSVINKE appeared; "
                            << whyNoWindow(server->display(), program, manager.get()) << prefixProcesses();
        expectTitledAtItsOwnSize(server->display(), *window);
        ASSERT_FALSE(waitForPixel(server->display(), *window, yellow, left()).pixels.empty())
            << "no frame was shown; " << prefixProcesses();
        // Wine 10's `start /wait` does not wait for a program started through
        // a shortcut: it returns at once, with a status of its own. Where it
        // waited, its status is the program's.
        const bool waiting = program.running();
        std::string error;
        ASSERT_TRUE(server->wmctrl({"-c", std::to_string(*window)}, error)) << "wmctrl failed: " << error;
        const std::optional<ExitStatus> status = program.waitForExit(left());
        ASSERT_TRUE(status) << "still running after the manager's close; " << prefixProcesses();
        if (waiting)
        {
            EXPECT_TRUE(status->exited && status->code == 0) << describe(*status);
        }
        // The program ends on the close either way: its window goes, and with
        // it the last of the prefix's processes.
        EXPECT_TRUE(waitUntil(left(), [&] { return !windowExists(server->display(), *window); }))
            << "the window is still there after the manager's close; " << prefixProcesses();
        Process settle({WINESERVER_EXECUTABLE, "--wait"}, server->access(), environment());
        EXPECT_TRUE(settle.waitForExit(left()))
            << "a program of the prefix is still running after the close; " << prefixProcesses();
    }

    ASSERT_TRUE(wine({"C:\\Program Files\\OSVINKE\\Uninstall.exe", "/S"})) << "the uninstaller failed";

    const Snapshot after = snapshot();
    std::vector<std::string> left;
    std::set_difference(after.files.begin(), after.files.end(), before.files.begin(), before.files.end(),
                        std::back_inserter(left));
    EXPECT_EQ(left, std::vector<std::string>{}) << "files left behind under drive_c";
    EXPECT_EQ(after.files, before.files);
    EXPECT_TRUE(after.machine == before.machine) << "HKLM\\Software changed";
    EXPECT_TRUE(after.user == before.user) << "HKCU\\Software changed";
}
#endif
