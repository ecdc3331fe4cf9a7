// The real program, end to end, in a private Xvfb server: what it shows, what
// it draws at the OpenGL boundary, and how it meets a window manager.

#include "pentagon_figure.hpp"
#include "frame_census.hpp"
#include "gl_frame_record.hpp"
#include "window_figure.hpp"
#include "osvinke_facts.hpp"
#include "round_trip.hpp"
#include "x_windows.hpp"

#include <GL/gl.h>
#include <SFML/Graphics/Transform.hpp>
#include <SFML/Graphics/VertexArray.hpp>
#include <SFML/Graphics/View.hpp>
#include <X11/keysym.h>
#include <sched.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace harness;
using namespace frames;

namespace
{
// Large enough for every size the tests give the window.
constexpr int screenWidth = 1280;
constexpr int screenHeight = 1280;

// The frames that the GL frame recorder wrote, one line each; a line still
// being written is left out.
std::vector<std::string> recordedFrames(const std::string& path)
{
    const std::string text = readFile(path);
    std::vector<std::string> frames;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        frames.push_back(text.substr(start, end - start));
    return frames;
}

// The GL frame recorder's line for one of the program's frames: a clear to
// black, then one draw of the whole list as separate lines, with no model
// transform, in the default view of the 750 x 550 window whatever the
// window's size. The first frame begins with the swap interval that SFML
// sets when it makes the window.
std::string figureFrame()
{
    const sf::View view(sf::FloatRect({0.0f, 0.0f}, {static_cast<float>(windowFigure::windowWidth),
                                                      static_cast<float>(windowFigure::windowHeight)}));
    return glRecord::clearColor(0.0f, 0.0f, 0.0f, 1.0f) + " " + glRecord::clear(GL_COLOR_BUFFER_BIT) + " " +
           glRecord::drawArrays(GL_LINES, 0, static_cast<long long>(facts::figureVertexCount),
                                sf::Transform::Identity.getMatrix(), view.getTransform().getMatrix());
}
const std::string firstFramePrefix = glRecord::swapIntervalExt(0) + " ";

// The window managers the program is tested under: none, openbox in a private
// Xvfb, and GNOME's compositor mutter with its own Xwayland.
enum class Manager
{
    none,
    openbox,
    mutter,
};

const char* nameOf(Manager manager)
{
    return manager == Manager::openbox ? "openbox" : manager == Manager::mutter ? "mutter" : "none";
}

std::string managerName(const testing::TestParamInfo<Manager>& info)
{
    return nameOf(info.param);
}

void PrintTo(Manager manager, std::ostream* out)
{
    *out << nameOf(manager);
}

// The program runs with the GL frame recorder loaded: every frame it presents
// is listed in a file, and a frame it does not clear shows magenta.
class ProgramWindow : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (manager() == Manager::mutter)
        {
            std::string folder = TEST_SESSION_FOLDER "/mutter-XXXXXX";
            std::filesystem::create_directories(TEST_SESSION_FOLDER);
            ASSERT_NE(mkdtemp(folder.data()), nullptr);
            sessionFolder = folder;
            windowManager = std::make_unique<Mutter>(screenWidth, screenHeight, sessionFolder);
        }
        else
        {
            xvfb = std::make_unique<Xvfb>(screenWidth, screenHeight);
            if (manager() == Manager::openbox)
                windowManager = std::make_unique<Openbox>(*xvfb);
        }
        recordPath = temporaryFile("osvinke-frames");
        program = std::make_unique<Process>(
            std::vector<std::string>{OSVINKE_EXECUTABLE}, server().access(),
            std::vector<std::string>{"LD_PRELOAD=" GL_FRAME_RECORDER, "GL_FRAME_RECORD=" + recordPath});
        const std::optional<WindowId> found = waitForWindow(display(), facts::title);
        ASSERT_TRUE(found) << "no window titled OSVINKE appeared; standard error:\n" << program->standardError();
        window = *found;
        // The premise of every test under a manager: the manager has taken the window on.
        if (windowManager)
        {
            ASSERT_TRUE(waitUntil(defaultTimeout, [&] { return windowManaged(display(), window); }))
                << nameOf(manager()) << " never managed the window";
        }
    }

    void TearDown() override
    {
        program.reset();
        windowManager.reset();
        xvfb.reset();
        std::remove(recordPath.c_str());
        if (!sessionFolder.empty())
            std::filesystem::remove_all(sessionFolder);
    }

    virtual Manager manager() const { return Manager::none; }

    const XServer& server() const { return windowManager ? windowManager->server() : *xvfb; }
    Display* display() const { return server().display(); }

    // Escape ends the program at once with status 0, having printed nothing.
    void expectEscapeEndsIt()
    {
        focus(display(), window);
        ASSERT_TRUE(hasFocus(display(), window)) << "the window does not have the input focus";
        key(display(), XK_Escape, true);
        expectEndsSuccessfully();
    }

    void expectEndsSuccessfully()
    {
        const std::optional<ExitStatus> status = program->waitForExit();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(status->exited && status->code == 0) << describe(*status);
        EXPECT_EQ(program->standardOutput(), "");
        EXPECT_EQ(facts::unexpectedErrorLines(program->standardError()), std::vector<std::string>{})
            << program->standardError();
    }

    // What the window asks of a window manager: a border, resize handles, a
    // title and a close button, and a size that may change.
    void expectDecoratedResizableWithACloseButton()
    {
        // _MOTIF_WM_HINTS: flags, functions, decorations.
        constexpr unsigned long functionsAndDecorations = 1 << 0 | 1 << 1;
        constexpr unsigned long resize = 1 << 1, closing = 1 << 5;
        constexpr unsigned long border = 1 << 1, resizeHandles = 1 << 2, title = 1 << 3;
        const std::vector<unsigned long> hints = motifHints(display(), window);
        ASSERT_GE(hints.size(), 3u);
        EXPECT_EQ(hints[0] & functionsAndDecorations, functionsAndDecorations);
        EXPECT_EQ(hints[1] & (resize | closing), resize | closing);
        EXPECT_EQ(hints[2] & (border | resizeHandles | title), border | resizeHandles | title);

        // A size the manager may not change would be a maximum equal to the minimum.
        const SizeHints size = normalHints(display(), window);
        EXPECT_FALSE(size.maximum && size.minimum && *size.maximum == *size.minimum)
            << "the size is fixed at " << size.maximum->width << " x " << size.maximum->height;
    }

    std::unique_ptr<Xvfb> xvfb;
    std::unique_ptr<WindowManager> windowManager;
    std::unique_ptr<Process> program;
    std::string recordPath;
    std::string sessionFolder;
    WindowId window = 0;
};

class ProgramUnderWindowManager : public ProgramWindow, public testing::WithParamInterface<Manager>
{
  protected:
    Manager manager() const override { return GetParam(); }

    // wmctrl acting on the program's window: WINDOW in the arguments stands for it.
    void wmctrl(std::vector<std::string> arguments)
    {
        for (std::string& word : arguments)
            if (word == "WINDOW")
                word = std::to_string(window);
        std::string error;
        ASSERT_TRUE(server().wmctrl(arguments, error)) << "wmctrl failed: " << error;
    }
};

float distanceToSegment(sf::Vector2f p, sf::Vector2f a, sf::Vector2f b)
{
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float lengthSquared = dx * dx + dy * dy;
    float t = lengthSquared > 0.0f ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Pixels on the straight line from vertex `from` to vertex `to` of the window's
// figure that are over two pixels from every one of its segments: drawn as a
// chain instead of separate segments, the figure would light them.
std::vector<std::pair<int, int>> pixelsOnlyAChainWouldLight(std::size_t from, std::size_t to)
{
    sf::VertexArray figure(sf::PrimitiveType::Lines);
    appendPentagonFigure(windowFigure::depth, figure, windowFigure::centreX, windowFigure::centreY,
                         windowFigure::size, windowFigure::angle);
    const sf::Vector2f a = figure[from].position;
    const sf::Vector2f b = figure[to].position;
    const int steps = static_cast<int>(std::hypot(b.x - a.x, b.y - a.y));
    std::vector<std::pair<int, int>> pixels;
    for (int i = 0; i <= steps; ++i)
    {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        const sf::Vector2f p(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y));
        bool nearFigure = false;
        for (std::size_t v = 0; v + 1 < figure.getVertexCount() && !nearFigure; v += 2)
            nearFigure = distanceToSegment(p, figure[v].position, figure[v + 1].position) <= 2.0f;
        if (!nearFigure)
            pixels.emplace_back(static_cast<int>(p.x), static_cast<int>(p.y));
    }
    return pixels;
}
} // namespace

TEST_F(ProgramWindow, OpensTitledAtItsSizeCentredAndShowsTheWholeFigureInTheFirstFrame)
{
    expectTitledAtItsOwnSize(display(), window);
    // SFML's own choice: SFML 2 names the window for EWMH managers too, SFML
    // 3.1 only by WM_NAME, which every manager reads.
#if SFML_VERSION_MAJOR >= 3
    EXPECT_EQ(netWmName(display(), window), std::nullopt);
#else
    EXPECT_EQ(netWmName(display(), window), std::optional<std::string>(facts::title));
#endif

    const Image first = waitForPixel(display(), window, yellow);
    ASSERT_FALSE(first.pixels.empty()) << "no frame was shown";

    // With no window manager to place it, the window stays where it opened:
    // centred on the screen.
    const std::optional<Geometry> geometry = windowGeometry(display(), window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->x, (screenWidth - windowWidth) / 2);
    EXPECT_EQ(geometry->y, (screenHeight - windowHeight) / 2);
    expectTheWholeFigureAlone(census(first));

    // Inside the root pentagon there is nothing: its inradius is about 21.6 pixels.
    const int centreX = static_cast<int>(windowFigure::centreX), centreY = static_cast<int>(windowFigure::centreY);
    for (int y = centreY - 14; y <= centreY + 14; ++y)
        for (int x = centreX - 14; x <= centreX + 14; ++x)
            ASSERT_EQ(first.at(x, y), black) << "at " << x << ", " << y;

    // Separate segments, not a chain: the root's outline 0 ends at vertex 7 and
    // child 0 begins at vertex 8, and nothing joins them.
    const std::vector<std::pair<int, int>> gap = pixelsOnlyAChainWouldLight(7, 8);
    EXPECT_GT(gap.size(), 20u);
    for (const auto& [x, y] : gap)
        EXPECT_EQ(first.at(x, y), black) << "at " << x << ", " << y;

    // The first frame already holds the whole figure: later ones are the same.
    EXPECT_EQ(waitForFreshFrames(display(), window, yellow), first);

    expectEscapeEndsIt();
}

TEST_F(ProgramWindow, EveryFrameIsOneClearToBlackAndOneDrawOfTheWholeListAsSeparateLines)
{
    ASSERT_FALSE(waitForPixel(display(), window, yellow).pixels.empty());
    const std::size_t shown = recordedFrames(recordPath).size();
    ASSERT_GE(shown, 1u) << "the recorder saw no frame";
    ASSERT_FALSE(waitForFreshFrames(display(), window, yellow, 3).pixels.empty());
    const std::vector<std::string> frames = recordedFrames(recordPath);
    EXPECT_GT(frames.size(), shown) << "frames stopped coming";

    // Nothing but the interval 0 (no vertical sync) is ever asked for.
    const std::string expected = figureFrame();
    EXPECT_EQ(frames[0], firstFramePrefix + expected) << "frame 0";
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], expected) << "frame " << i;

    expectEscapeEndsIt();
}

TEST_F(ProgramWindow, AsksForADecoratedResizableWindowWithACloseButton)
{
    expectDecoratedResizableWithACloseButton();
    expectEscapeEndsIt();
}

TEST_F(ProgramWindow, IgnoresOtherKeysThePointerAndALoneEscapeRelease)
{
    const Image before = waitForPixel(display(), window, yellow);
    ASSERT_FALSE(before.pixels.empty());

    focus(display(), window);
    ASSERT_TRUE(hasFocus(display(), window)) << "the keys would go elsewhere";
    const unsigned long otherKeys[] = {XK_a, XK_space, XK_Return, XK_q, XK_F4, XK_Tab, XK_BackSpace};
    for (const unsigned long keysym : otherKeys)
        tapKey(display(), keysym);

    const std::optional<Geometry> geometry = windowGeometry(display(), window);
    ASSERT_TRUE(geometry);
    movePointer(display(), geometry->x + 100, geometry->y + 100);
    movePointer(display(), geometry->x + static_cast<int>(windowFigure::centreX),
                geometry->y + static_cast<int>(windowFigure::centreY));
    for (const unsigned int button : {1u, 2u, 3u, 4u, 5u})
        click(display(), button);

    // While another window has the focus, frames keep coming, and Escape held
    // down there for several frames is not the program's; it comes up in ours.
    const WindowId other = createOtherWindow(display());
    focus(display(), other);
    ASSERT_TRUE(hasFocus(display(), other)) << "Escape would go elsewhere";
    key(display(), XK_Escape, true);
    EXPECT_EQ(waitForFreshFrames(display(), window, yellow, 5), before) << "no frames while another window has the focus";
    EXPECT_TRUE(program->running());
    focus(display(), window);
    ASSERT_TRUE(hasFocus(display(), window)) << "the release would go elsewhere";
    key(display(), XK_Escape, false);

    const Image after = waitForFreshFrames(display(), window, yellow);
    EXPECT_TRUE(program->running());
    EXPECT_TRUE(windowExists(display(), window));
    EXPECT_EQ(after, before) << "the figure changed";

    expectEscapeEndsIt();
}

TEST_F(ProgramWindow, StretchesTheFigureWithTheWindow)
{
    ASSERT_FALSE(waitForPixel(display(), window, yellow).pixels.empty());

    for (const Size size : {Size{1000, 400}, Size{400, 800}, Size{1200, 1000}})
    {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        moveResize(display(), window, 0, 0, size.width, size.height);
        const Image frame = waitForFreshFrames(display(), window, yellow);
        ASSERT_EQ(frame.width, size.width);
        ASSERT_EQ(frame.height, size.height);
        const Census counted = census(frame);
        EXPECT_EQ(counted.other, 0u);
        expectFigureFills(counted.yellowBox, size.width, size.height, 3.0);
        EXPECT_EQ(frame.at(size.width / 2, size.height / 2), black);
        // The view stays the window's first one: only the viewport follows the size.
        EXPECT_EQ(recordedFrames(recordPath).back(), figureFrame());
    }
    EXPECT_TRUE(program->running());

    expectEscapeEndsIt();
}

TEST_F(ProgramWindow, CloseRequestEndsItAtOnceWithEventsQueuedBehind)
{
    ASSERT_FALSE(waitForPixel(display(), window, yellow).pixels.empty());
    focus(display(), window);

    requestClose(display(), window);
    tapKey(display(), XK_a);
    movePointer(display(), 10, 10);
    moveResize(display(), window, 0, 0, 600, 500);

    expectEndsSuccessfully();
}

TEST(ProgramWithoutDisplay, SaysWhichDisplayItCannotOpenAndExitsWithStatusOne)
{
    struct Case
    {
        const char* display; // empty: DISPLAY not set
        const char* message;
    };
    const Case cases[] = {
        {"", "OSVINKE: cannot open an X display: DISPLAY is not set\n"},
        {":4093", "OSVINKE: cannot open the X display \":4093\"\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "DISPLAY=" << c.display);
        Process program(OSVINKE_EXECUTABLE, c.display);
        const std::optional<ExitStatus> status = program.waitForExit(30s);
        ASSERT_TRUE(status) << "still running without a display";
        EXPECT_TRUE(status->exited && status->code == 1) << describe(*status);
        EXPECT_EQ(program.standardError(), c.message);
        EXPECT_EQ(program.standardOutput(), "");
    }
}

TEST_P(ProgramUnderWindowManager, IsManagedAtItsSizeAsADecoratedResizableWindowWithACloseButton)
{
    expectTitledAtItsOwnSize(display(), window);
    expectDecoratedResizableWithACloseButton();
    const Image first = waitForPixel(display(), window, yellow);
    ASSERT_FALSE(first.pixels.empty()) << "no frame was shown";
    expectTheWholeFigureAlone(census(first));
    expectEscapeEndsIt();
}

TEST_P(ProgramUnderWindowManager, FullscreenStretchesTheFigureAndMinimizeAndRestoreKeepItRunning)
{
    ASSERT_FALSE(waitForPixel(display(), window, yellow).pixels.empty());

    wmctrl({"-r", "WINDOW", "-b", "add,fullscreen"});
    const bool covering = waitUntil(defaultTimeout, [&] {
        const std::optional<Geometry> geometry = windowGeometry(display(), window);
        return geometry && geometry->width == screenWidth && geometry->height == screenHeight;
    });
    ASSERT_TRUE(covering) << "the window never covered the screen";
    const Image full = waitForFreshFrames(display(), window, yellow);
    ASSERT_EQ(full.width, screenWidth);
    const Census counted = census(full);
    EXPECT_EQ(counted.other, 0u);
    expectFigureFills(counted.yellowBox, screenWidth, screenHeight, 4.0);

    iconify(display(), window);
    EXPECT_TRUE(waitUntil(defaultTimeout, [&] { return windowIconic(display(), window); }))
        << "the window was not minimized";
    EXPECT_TRUE(program->running());

    wmctrl({"-a", "WINDOW"});
    ASSERT_TRUE(waitUntil(defaultTimeout, [&] { return windowViewable(display(), window) && !windowIconic(display(), window); }))
        << "the window was not restored";
    const Census restored = census(waitForFreshFrames(display(), window, yellow));
    EXPECT_EQ(restored.other, 0u);
    EXPECT_GT(restored.yellow, 10000u);

    expectEscapeEndsIt();
}

TEST_P(ProgramUnderWindowManager, ManagersCloseEndsItWithStatusZero)
{
    ASSERT_FALSE(waitForPixel(display(), window, yellow).pixels.empty());
    wmctrl({"-c", "WINDOW"});
    const std::optional<ExitStatus> status = program->waitForExit(10s);
    ASSERT_TRUE(status) << "still running after the manager's close";
    EXPECT_TRUE(status->exited && status->code == 0) << describe(*status);
    EXPECT_EQ(facts::unexpectedErrorLines(program->standardError()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Managers, ProgramUnderWindowManager, testing::Values(Manager::openbox, Manager::mutter),
                         managerName);

namespace
{
// A display, or a process, that the program cannot fully use.
struct Environment
{
    const char* name;
    XvfbScreen screen;
    // The one line the program must say instead of showing the figure, with
    // DISPLAY standing for the display's name; empty where it must show it.
    std::string refusal;
    // Put before the program's own command: a shell that changes what it inherits.
    std::vector<std::string> wrapper;
    std::vector<std::string> environment;
    // A 640 x 480 screen, smaller than the window, under openbox, which fits
    // the window to the screen as it maps it.
    bool smallScreenUnderOpenbox = false;
    // The screen's size where it is not the tests' square one; with no
    // manager to place the window, a capture of the whole screen must show
    // the whole window and figure at the window's own place.
    Size wholeScreen = {0, 0};
    // Whether the figure may be shown in the place of the refusal: whether
    // the context or the depth can be had depends on Mesa's and the X
    // server's versions, not on the program.
    bool eitherWay = false;
};

void PrintTo(const Environment& environment, std::ostream* out)
{
    *out << environment.name;
}

std::string environmentName(const testing::TestParamInfo<Environment>& info)
{
    return info.param.name;
}

std::string replaced(std::string text, const std::string& word, const std::string& by)
{
    const std::size_t at = text.find(word);
    return at == std::string::npos ? text : text.replace(at, word.size(), by);
}

// Standard error closed, as `osvinke 2>&-` leaves it.
const std::vector<std::string> withoutStandardError{"/bin/sh", "-c", "exec \"$0\" 2>&-"};
// All three closed, so that each must be opened again, not the first alone.
const std::vector<std::string> withoutStandardStreams{"/bin/sh", "-c", "exec \"$0\" <&- >&- 2>&-"};
// Standard output and error a pipe whose reader has gone, as a launcher that
// exited leaves them; the program's own status is the shell's.
const std::vector<std::string> intoAPipeWithoutReader{"/bin/bash", "-c", "\"$0\" 2>&1 | true; exit ${PIPESTATUS[0]}"};
// Room for the standard streams and one connection only.
const std::vector<std::string> withFourDescriptors{"/bin/sh", "-c", "ulimit -n 4 && exec \"$0\""};
// An address space too small for Mesa's and SFML's own allocations, which
// fail in a library here, or in an X request there.
std::vector<std::string> withAddressSpace(const char* kib)
{
    return {"/bin/sh", "-c", std::string("ulimit -v ") + kib + " && exec \"$0\""};
}

const std::string noContext = "OSVINKE: the X display \"DISPLAY\" cannot give an OpenGL context";
#if SFML_VERSION_MAJOR == 2 && SFML_VERSION_MINOR < 6
const std::string onTheSecondScreen =
    "OSVINKE: the X display \"DISPLAY\" names a screen other than the first, on which SFML 2.5 cannot open a window";
#else
const std::string onTheSecondScreen;
#endif

const Environment environments[] = {
    {"NoGlx", XvfbScreen::withoutGlx(), "OSVINKE: the X display \"DISPLAY\" has no OpenGL (GLX)", {}, {},
     false},
    {"SixteenBitDisplay", XvfbScreen::ofDepth(16), "", {}, {}, false},
    {"StandardErrorClosed", XvfbScreen{}, "", withoutStandardError, {}, false},
    {"EveryStandardStreamClosed", XvfbScreen{}, "", withoutStandardStreams, {}, false},
    {"NoVisualOfThirtyTwoBits", XvfbScreen::withoutComposite(), "", {}, {}, false},
    {"NotEnoughMemoryForTheFigure", XvfbScreen{}, "OSVINKE: not enough memory for the figure", {},
     {"LD_PRELOAD=" ALLOCATION_CEILING}, false},
    {"SmallScreenUnderAManager", XvfbScreen{}, "", {}, {}, true},
    {"NoManagerOnASixteenByNineScreen", XvfbScreen{}, "", {}, {}, false, Size{1920, 1080}},
    {"NoManagerOnTwoMonitorsSideBySide", XvfbScreen{}, "", {}, {}, false, Size{2560, 1024}},
    {"MesaWithoutItsDriver", XvfbScreen{}, noContext, {}, {"LIBGL_DRIVERS_PATH=/nonexistent"}, false, {0, 0}, true},
    {"IndirectGlxRefused", XvfbScreen{}, noContext, {}, {"LIBGL_ALWAYS_INDIRECT=1"}, false, {0, 0}, true},
    {"FifteenBitDisplay", XvfbScreen::ofDepth(15), noContext, {}, {}, false, {0, 0}, true},
    {"SecondScreenOfTwo", XvfbScreen::secondOfTwo(), onTheSecondScreen, {}, {}, false},
    {"FourDescriptorsOnly", XvfbScreen{},
     "OSVINKE: the X display \"DISPLAY\" takes no further connection: too many open files or clients",
     withFourDescriptors, {}, false},
    {"OutputIntoAPipeWithoutReader", XvfbScreen{}, "", intoAPipeWithoutReader, {}, false},
    // Which allocation fails first depends on Mesa and the processors: any one line of the program's own.
    {"AddressSpaceOf300MiB", XvfbScreen{}, "OSVINKE: ", withAddressSpace("307200"), {}, false, {0, 0}, true},
    {"AddressSpaceOf800MiB", XvfbScreen{}, "OSVINKE: ", withAddressSpace("819200"), {}, false, {0, 0}, true},
};

// What a run that cannot show the figure leaves on standard error: its one
// line of the program's own, last (where the refusal ends in ": ", any line
// that begins so), before it only the libraries' own notices, and never
// Xlib's report of a failed request.
void expectOnlyTheRefusal(const std::string& standardError, const std::string& refusal)
{
    std::vector<std::string> lines = facts::unexpectedErrorLines(standardError);
    ASSERT_FALSE(lines.empty()) << "nothing said";
    const bool prefix = refusal.size() >= 2 && refusal.compare(refusal.size() - 2, 2, ": ") == 0;
    if (prefix)
        EXPECT_EQ(lines.back().rfind(refusal, 0), 0u) << standardError;
    else
        EXPECT_EQ(lines.back(), refusal) << standardError;
    lines.pop_back();
    for (const std::string& line : lines)
        EXPECT_NE(line.rfind("OSVINKE:", 0), 0u) << "a second line of the program's: " << line;
    EXPECT_EQ(standardError.find("X Error"), std::string::npos) << standardError;
}

class ProgramInEnvironment : public testing::TestWithParam<Environment>
{
};
} // namespace

// Each environment either shows the whole figure, stretched to the window the
// display gave, until Escape ends it with 0, or says what it lacks in one line
// and exits with 1: never a signal, never a hang, never an X error.
TEST_P(ProgramInEnvironment, ShowsTheWholeFigureOrSaysWhyNotInOneLine)
{
    const Environment& environment = GetParam();
    const Size screen = environment.smallScreenUnderOpenbox ? Size{640, 480}
                        : environment.wholeScreen.width != 0 ? environment.wholeScreen
                                                              : Size{screenWidth, screenHeight};
    Xvfb server(screen.width, screen.height, environment.screen);
    std::unique_ptr<WindowManager> openbox;
    if (environment.smallScreenUnderOpenbox)
        openbox = std::make_unique<Openbox>(server);
    std::vector<std::string> command = environment.wrapper;
    command.push_back(OSVINKE_EXECUTABLE);
    RoundTrip run(command, server, environment.environment);
    Process& program = run.process();

    // Where it may go either way, the program's own choice decides the judge.
    const bool refused = !environment.refusal.empty() && (!environment.eitherWay || !run.shown());
    if (refused)
    {
        const std::optional<ExitStatus> status = program.waitForExit(30s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(status->exited && status->code == 1) << describe(*status);
        expectOnlyTheRefusal(program.standardError(), replaced(environment.refusal, "DISPLAY", server.name()));
        EXPECT_EQ(program.standardOutput(), "");
        return;
    }

    ASSERT_TRUE(run.shown()) << "no window titled OSVINKE with the figure appeared; standard error:\n"
                             << program.standardError();
    const WindowId found = run.window();
    // The window is as deep as the screen the server was asked for, or 24 bits where the screen has 24 or more.
    EXPECT_EQ(windowDepth(server.display(), found), std::min(environment.screen.depth, 24));
    // A manager may still be fitting the window to the screen: the frame to
    // judge is one drawn at the size it was given.
    const Image frame = waitForFreshFrames(server.display(), found, yellow);
    const Census counted = census(frame);
    EXPECT_EQ(counted.other, 0u) << "pixels neither black nor yellow";
    expectFigureFills(counted.yellowBox, frame.width, frame.height, 3.0);

    if (environment.wholeScreen.width != 0)
    {
        // Wholly on the screen, at its centre, and all of the figure seen there.
        const std::optional<Geometry> at = windowGeometry(server.display(), found);
        ASSERT_TRUE(at);
        EXPECT_EQ(at->x, (screen.width - windowWidth) / 2);
        EXPECT_EQ(at->y, (screen.height - windowHeight) / 2);
        const Census shown = census(capture(server.display(), rootWindow(server.display())));
        EXPECT_EQ(shown.yellow, counted.yellow) << "the screen shows only part of the figure";
        EXPECT_EQ(shown.yellowBox.left, at->x + counted.yellowBox.left);
        EXPECT_EQ(shown.yellowBox.top, at->y + counted.yellowBox.top);
        EXPECT_EQ(shown.yellowBox.bottom, at->y + counted.yellowBox.bottom);
    }

    const std::optional<ExitStatus> status = run.press(XK_Escape);
    ASSERT_TRUE(status) << "still running after Escape";
    EXPECT_TRUE(status->exited && status->code == 0) << describe(*status);
    EXPECT_EQ(facts::unexpectedErrorLines(program.standardError()), std::vector<std::string>{}) << program.standardError();
}

INSTANTIATE_TEST_SUITE_P(Environments, ProgramInEnvironment, testing::ValuesIn(environments), environmentName);

// The judges above, tried on a stand-in that does one thing wrong: the census
// or the recorded frame, or both, must reject each.
TEST(Judges, RejectAProgramThatDrawsNothingAnotherColourOrLeavesItsFramesUncleared)
{
    struct Case
    {
        const char* wrong;
        const char* census;    // a part of what the whole figure's judge says
        bool frameLineDiffers; // from the program's
    };
    const Case cases[] = {
        {"nothing", "counted.yellow", true},
        {"blue", "neither black nor yellow", false},
        {"uncleared", "neither black nor yellow", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.wrong);
        Xvfb server(screenWidth, screenHeight);
        const std::string record = temporaryFile("osvinke-frames");
        Process program(std::vector<std::string>{WRONG_PROGRAM, c.wrong}, server.access(),
                        std::vector<std::string>{"LD_PRELOAD=" GL_FRAME_RECORDER, "GL_FRAME_RECORD=" + record});
        const std::optional<WindowId> found = waitForWindow(server.display(), facts::title);
        ASSERT_TRUE(found) << program.standardError();
        ASSERT_TRUE(waitUntil(defaultTimeout, [&] { return recordedFrames(record).size() >= 3; }))
            << "no frames; standard error:\n" << program.standardError();

        const Census counted = census(capture(server.display(), *found));
        const std::string said = failuresOf([&] { expectTheWholeFigureAlone(counted); });
        EXPECT_NE(said.find(c.census), std::string::npos) << said;
        const std::string last = recordedFrames(record).back();
        EXPECT_EQ(last != figureFrame(), c.frameLineDiffers) << last;
        std::remove(record.c_str());
    }
}

// Xvfb as xvfb-run starts it resets when its last client leaves. Started
// again and again on such servers, side by side on one processor so that
// servers and programs compete for it, as on a busy machine, the program
// never ends by a signal: it starts, or it says in one line that the display
// cannot be opened (a start during a reset) and exits with 1.
TEST(ProgramOnAResettingServer, EveryStartOpensTheWindowOrSaysWhyNot)
{
    // The premise: a server started so does reset.
    {
        Xvfb server(screenWidth, screenHeight, XvfbScreen::resetting());
        ASSERT_TRUE(resetsWhenItsLastClientLeaves(server.access())) << "the server never reset";
    }
    constexpr int servers = 4;
    constexpr int starts = 25;
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
        {
            CPU_SET(cpu, &one);
            break;
        }
    std::vector<std::string> failures[servers];
    std::vector<std::thread> threads;
    for (int s = 0; s < servers; ++s)
        threads.emplace_back([&failures, &one, s] {
            // The servers and programs that this thread starts inherit it.
            sched_setaffinity(0, sizeof one, &one);
            Xvfb server(screenWidth, screenHeight, XvfbScreen::resetting());
            const std::string refusal = "OSVINKE: cannot open the X display \"" + server.name() + "\"\n";
            for (int i = 0; i < starts; ++i)
            {
                Process program(OSVINKE_EXECUTABLE, server.access());
                // The race lies between the display check and SFML's own
                // connection, a few milliseconds into the start.
                const std::optional<ExitStatus> status = program.waitForExit(300ms);
                if (!status)
                    program.terminate();
                else if (!(status->exited && status->code == 1 && program.standardError() == refusal))
                    failures[s].push_back("start " + std::to_string(i) + ": " + describe(*status) + ", saying \"" +
                                          program.standardError() + "\"");
                // Until the server has reset after the program's leaving.
                std::this_thread::sleep_for(50ms);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int s = 0; s < servers; ++s)
        EXPECT_TRUE(failures[s].empty()) << "server " << s << ": " << failures[s].size() << " of " << starts
                                         << " starts failed, the first " << failures[s].front();
}
