// The real program, end to end, in a private Xvfb server: what it shows, what
// it draws at the OpenGL boundary, and how it meets a window manager.

#include "pentagon_figure.hpp"
#include "frame_census.hpp"
#include "gl_frame_record.hpp"
#include "icon_judge.hpp"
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
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace harness;
using namespace frames;
using namespace icons;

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
    const sf::View view(sf::FloatRect(
        {0.0f, 0.0f}, {static_cast<float>(windowFigure::windowWidth), static_cast<float>(windowFigure::windowHeight)}));
    return glRecord::clearColor(0.0f, 0.0f, 0.0f, 1.0f) + " " + glRecord::clear(GL_COLOR_BUFFER_BIT) + " " +
           glRecord::drawArrays(GL_LINES, 0, static_cast<long long>(facts::figureVertexCount),
                                sf::Transform::Identity.getMatrix(), view.getTransform().getMatrix());
}
const std::string firstFramePrefix = glRecord::swapIntervalExt(0) + " ";

// What each window manager the program is tested under does with its window,
// as the manager's users meet it; the harness's table says how each starts.
// Where a manager cannot do what a test checks, its row says what it does
// instead, and the test judges that.
enum class Filling
{
    fullscreen, // wmctrl's fullscreen (EWMH)
    zoomKey,    // F5, bound to the manager's zoom in its configuration
};
enum class Restoring
{
    wmctrl, // wmctrl's activation (EWMH), as a taskbar asks
    mapped, // mapped again, as ICCCM lets a client ask where there is no EWMH
};
enum class Closing
{
    wmctrl,  // wmctrl's close (EWMH)
    control, // its command-line client's kill
    key,     // F4, bound to the manager's close in its configuration
};

// A manager's row, each field named where it is set:
//
//     ManagerRow("i3").tiling().notMinimising().closedBy(Closing::control)
struct ManagerRow // NOLINT(clang-analyzer-optin.performance.Padding): a dozen rows, their fields in reading order
{
    explicit ManagerRow(const char* rowName) : name(rowName) {}

    ManagerRow tiling() const { return withField(*this, &ManagerRow::tiles, true); }
    ManagerRow framingInX(bool frames) const { return withField(*this, &ManagerRow::framesInX, frames); }
    ManagerRow filledBy(Filling way) const { return withField(*this, &ManagerRow::filling, way); }
    ManagerRow notMinimising() const { return withField(*this, &ManagerRow::minimises, false); }
    ManagerRow restoredBy(Restoring way) const { return withField(*this, &ManagerRow::restoring, way); }
    ManagerRow closedBy(Closing way) const { return withField(*this, &ManagerRow::closing, way); }
    ManagerRow withItsOutputSeen(bool seen) const { return withField(*this, &ManagerRow::outputSeen, seen); }

    const char* name;
    // Tiles the window as it maps it: stretched across the screen at once,
    // never shown at its own size.
    bool tiles = false;
    // Frames the window in X, with a title bar above it; false where the
    // compositor draws the frame outside X, and the window's top level in X,
    // the window or a parent of its own size, has no title bar.
    bool framesInX = true;
    Filling filling = Filling::fullscreen;
    // Minimises the window as ICCCM asks and restores it; false where it
    // ignores the request and the window stays on the screen.
    bool minimises = true;
    Restoring restoring = Restoring::wmctrl;
    Closing closing = Closing::wmctrl;
    // The tests see the compositor's own output (sway's through grim,
    // KWin's through its screenshot interface); elsewhere what X holds is
    // the screen, or under mutter, whose screenshots are GNOME Shell's, the
    // tests see only what Xwayland holds.
    bool outputSeen = false;
};

// Plasma 6's KWin draws an Xwayland window's frame outside X. Its screenshots
// need OpenGL, which its virtual output has only on a GPU's render node: on a
// machine without one it composites in software and takes none.
constexpr bool kwinOfPlasma5 = KWIN_WAYLAND_MAJOR == 5;

// The managers that do something differently; every other manager of
// tests/support/window-managers does all that the tests check.
const ManagerRow managerRows[] = {
    ManagerRow("kwin_wayland").framingInX(kwinOfPlasma5).withItsOutputSeen(kwinOfPlasma5),
    ManagerRow("i3").tiling().notMinimising().closedBy(Closing::control),
    ManagerRow("sway").tiling().framingInX(false).notMinimising().closedBy(Closing::control).withItsOutputSeen(true),
    // Without EWMH: no fullscreen, no taskbar's restore, no close but its own.
    ManagerRow("twm").filledBy(Filling::zoomKey).restoredBy(Restoring::mapped).closedBy(Closing::key),
};

// The rows of the managers that this build has, in the order of
// tests/support/window-managers; configure names those it left out.
std::vector<ManagerRow> managersHere()
{
    static const std::vector<std::string> here = WindowManager::names();
    std::vector<ManagerRow> rows;
    for (const std::string& name : here)
    {
        const auto* row = std::find_if(std::begin(managerRows), std::end(managerRows),
                                       [&](const ManagerRow& differing) { return name == differing.name; });
        rows.push_back(row != std::end(managerRows) ? *row : ManagerRow(name.c_str()));
    }
    return rows;
}

std::string managerName(const testing::TestParamInfo<ManagerRow>& info)
{
    return info.param.name;
}

void PrintTo(const ManagerRow& row, std::ostream* out) // NOLINT(readability-identifier-naming): gtest's name for it
{
    *out << row.name;
}

// The program runs with the GL frame recorder loaded: every frame it presents
// is listed in a file, and a frame it does not clear shows magenta.
class ProgramWindow : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (manager() != nullptr)
            windowManager = std::make_unique<WindowManager>(manager()->name, screenWidth, screenHeight);
        else
            xvfb = std::make_unique<Xvfb>(screenWidth, screenHeight);
        recordPath = temporaryFile("osvinke-frames");
        std::vector<std::string> environment = preloading(GL_FRAME_RECORDER);
        environment.push_back("GL_FRAME_RECORD=" + recordPath);
        program =
            std::make_unique<Process>(std::vector<std::string>{OSVINKE_EXECUTABLE}, server().access(), environment);
        const std::optional<WindowId> found = waitForWindow(display(), facts::title);
        ASSERT_TRUE(found) << "no window titled OSVINKE appeared; "
                           << whyNoWindow(display(), *program, windowManager.get());
        window = *found;
        // The premise of every judgement under a manager: it manages the window.
        if (windowManager && windowManager->speaksEwmh())
        {
            ASSERT_TRUE(managerRunning(display())) << manager()->name << " stopped managing the screen";
        }
        else if (windowManager)
        {
            ASSERT_NE(topLevelOf(display(), window), window) << manager()->name << " did not take the window in";
        }
    }

    void TearDown() override
    {
        program.reset();
        windowManager.reset();
        xvfb.reset();
        removeTemporary(recordPath);
    }

    // The manager's row; none where the program runs without one.
    virtual const ManagerRow* manager() const { return nullptr; }

    const XServer& server() const { return windowManager ? windowManager->server() : *xvfb; }
    Display* display() const { return server().display(); }

    // A fresh frame once the program draws at the window's new size: the
    // frames it had in hand when the manager resized the window are of the
    // old one, and a compositor may show one of them after the resize.
    Image frameAtItsSize(int width, int height, double tolerance)
    {
        Image frame;
        waitUntil(defaultTimeout, [&] {
            frame = waitForFreshFrames(display(), window, yellow);
            return frame.pixels.empty() ||
                   (frame.width == width && figureFills(census(frame).yellowBox, width, height, tolerance));
        });
        return frame;
    }

    // Escape ends the program at once with status 0, having printed nothing.
    // It comes as the user's key would: where a compositor's seat brings
    // the keys, from a keyboard of the seat's, to the window it focuses.
    void expectEscapeEndsIt()
    {
        if (windowManager && windowManager->keysComeThroughItsSeat())
        {
            std::string error;
            ASSERT_TRUE(windowManager->focusOnItsSeat(window, error)) << error;
            std::string why;
            ASSERT_TRUE(waitUntil(defaultTimeout, [&] { return windowManager->seatsKeyboardFocuses(window, why); }))
                << "the window does not have the seat's keyboard focus: " << why;
            ASSERT_TRUE(windowManager->typeOnItsSeat("Escape", error)) << error;
        }
        else
        {
            focus(display(), window);
            ASSERT_TRUE(hasFocus(display(), window)) << "the window does not have the input focus";
            key(display(), XK_Escape, true);
        }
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
        constexpr unsigned long resize = 1 << 1;
        constexpr unsigned long closing = 1 << 5;
        constexpr unsigned long border = 1 << 1;
        constexpr unsigned long resizeHandles = 1 << 2;
        constexpr unsigned long title = 1 << 3;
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
    WindowId window = 0;
};

class ProgramUnderWindowManager : public ProgramWindow, public testing::WithParamInterface<ManagerRow>
{
  protected:
    const ManagerRow* manager() const override { return &GetParam(); }

    // The manager's command-line client acting on the program's window.
    void control(const std::string& command)
    {
        std::string error;
        ASSERT_TRUE(windowManager->control({"[id=" + std::to_string(window) + "] " + command}, error))
            << manager()->name << "'s client failed: " << error;
    }

    // Where the compositor's output can be seen, it shows the figure that the
    // window holds, unscaled, and nothing else in yellow. It shows a window's
    // new contents in a frame of its own, which a busy machine may delay.
    void expectOnTheOutput(const Census& inWindow)
    {
        Image output;
        std::string error;
        ASSERT_EQ(windowManager->captureOutput(output, error), manager()->outputSeen) << error;
        if (!manager()->outputSeen)
            return;
        bool captured = true;
        waitUntil(defaultTimeout, [&] {
            if (census(output).yellow == inWindow.yellow)
                return true;
            captured = windowManager->captureOutput(output, error);
            return !captured;
        });
        ASSERT_TRUE(captured) << error;
        EXPECT_EQ(output.width, screenWidth);
        EXPECT_EQ(census(output).yellow, inWindow.yellow) << "the output shows another figure than the window";
    }

    // A key of the manager's own, pressed with the pointer over the window,
    // as the manager's key bindings for a window ask.
    void managersKey(unsigned long keysym)
    {
        const std::optional<Geometry> at = windowGeometry(display(), topLevelOf(display(), window));
        ASSERT_TRUE(at);
        movePointer(display(), at->x + at->width / 2, at->y + at->height / 2);
        focus(display(), window);
        tapKey(display(), keysym);
    }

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
    appendPentagonFigure(windowFigure::depth, figure, windowFigure::centreX, windowFigure::centreY, windowFigure::size,
                         windowFigure::angle);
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

// Each row of what a manager does differently, and each of the harness's
// launches, names a manager of tests/support/window-managers: a row of a
// manager that is not there would hold nothing, and say nothing.
TEST(ManagerTables, EachRowAndLaunchNamesAManagerOfTheList)
{
    const std::vector<std::string> listed = WindowManager::allNames();
    ASSERT_FALSE(listed.empty()) << "tests/support/window-managers names no manager";
    for (const ManagerRow& row : managerRows)
        EXPECT_NE(std::find(listed.begin(), listed.end(), row.name), listed.end())
            << row.name << " has a row here but no line in tests/support/window-managers";
    EXPECT_EQ(WindowManager::launchesOfNoManager(), std::vector<std::string>{})
        << "launches of the harness's that tests/support/window-managers does not list";
}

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

    // Inside the root pentagon there is nothing: the square of whole pixels
    // about its centre whose corners lie within its inradius.
    const int centreX = static_cast<int>(windowFigure::centreX);
    const int centreY = static_cast<int>(windowFigure::centreY);
    const int half = static_cast<int>(figureRecord::rootInradius / std::sqrt(2.0)) - 1;
    ASSERT_GE(half, 2) << "the root pentagon is too small to look inside";
    for (int y = centreY - half; y <= centreY + half; ++y)
        for (int x = centreX - half; x <= centreX + half; ++x)
            ASSERT_EQ(first.at(x, y), black) << "at " << x << ", " << y << ", inside the root pentagon";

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
    ASSERT_GT(frames.size(), shown) << "frames stopped coming";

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
    EXPECT_EQ(waitForFreshFrames(display(), window, yellow, 5), before)
        << "no frames while another window has the focus";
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
        const std::vector<std::string> frames = recordedFrames(recordPath);
        ASSERT_FALSE(frames.empty()) << "the recorder saw no frame";
        EXPECT_EQ(frames.back(), figureFrame());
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

// Once its window exists the program holds SFML's one connection to the
// server and none of the display check's: one left open would hold a client
// slot of the server's, and a descriptor, for as long as the program runs.
TEST_F(ProgramWindow, HoldsOnlySfmlsConnectionToTheServerOnceItsWindowExists)
{
    ASSERT_FALSE(waitForPixel(display(), window, yellow).pixels.empty());
    // The premise: the server names the process behind each local client, the tests' own among them.
    const std::optional<int> tests = connectionsOf(display(), getpid());
    ASSERT_TRUE(tests) << "the server does not name its clients' processes";
    ASSERT_GE(*tests, 1);
    EXPECT_EQ(connectionsOf(display(), program->pid()), std::optional<int>(1));
    expectEscapeEndsIt();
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

TEST_P(ProgramUnderWindowManager, IsManagedAtItsSizeAsADecoratedResizableWindowWithACloseButtonAndItsIcon)
{
    const ManagerRow& row = GetParam();
    EXPECT_EQ(windowTitle(display(), window), facts::title);
    expectDecoratedResizableWithACloseButton();

    // A manager may map the window in its frame before it gives the frame its size.
    const auto framed = [&] {
        const std::optional<Geometry> inside = windowGeometry(display(), window);
        const std::optional<Geometry> outside = windowGeometry(display(), topLevelOf(display(), window));
        return inside && outside && outside->height > inside->height;
    };
    if (row.framesInX)
    {
        EXPECT_NE(topLevelOf(display(), window), window) << "no frame";
        EXPECT_TRUE(waitUntil(defaultTimeout, framed)) << "a frame without a title bar";
    }
    else
    {
        // Judged once it is on the screen in parents of its size, since KWin
        // sizes the parents it gives the window as it maps them.
        std::optional<Geometry> inside;
        std::optional<Geometry> outside;
        ASSERT_TRUE(waitUntil(defaultTimeout, [&] {
            inside = windowGeometry(display(), window);
            outside = windowGeometry(display(), topLevelOf(display(), window));
            return windowViewable(display(), window) && inside && outside && outside->height >= inside->height;
        })) << "never shown in a top level of its size";
        ASSERT_TRUE(inside && outside);
        EXPECT_EQ(outside->height, inside->height) << "framed in X, where the compositor frames it";
    }

    if (row.tiles)
    {
        // Stretched as it was mapped: the figure fills the tile.
        std::optional<Geometry> tile;
        EXPECT_TRUE(waitUntil(defaultTimeout, [&] {
            tile = windowGeometry(display(), window);
            return tile && tile->width > windowWidth && tile->height > windowHeight;
        })) << "never tiled";
        ASSERT_TRUE(tile);
        const Image tiled = frameAtItsSize(tile->width, tile->height, 3.0);
        ASSERT_EQ(tiled.width, tile->width) << "the tile changed";
        const Census counted = census(tiled);
        EXPECT_EQ(counted.other, 0u);
        expectFigureFills(counted.yellowBox, tiled.width, tiled.height, 3.0);
        expectOnTheOutput(counted);
    }
    else
    {
        expectTitledAtItsOwnSize(display(), window);
        const Image first = waitForPixel(display(), window, yellow);
        ASSERT_FALSE(first.pixels.empty()) << "no frame was shown";
        expectTheWholeFigureAlone(census(first));
        expectOnTheOutput(census(first));
    }

    // Given before the first frame, by then it is set.
    expectTheProgramsIcon(netWmIcon(display(), window));
    expectEscapeEndsIt();
}

TEST_P(ProgramUnderWindowManager, FillingTheScreenStretchesTheFigureAndMinimizeAndRestoreKeepItRunning)
{
    const ManagerRow& row = GetParam();
    ASSERT_FALSE(waitForPixel(display(), window, yellow).pixels.empty());

    // Fullscreen covers the screen; a zoom fills it with the frame.
    Size filled{screenWidth, screenHeight};
    if (row.filling == Filling::fullscreen)
        wmctrl({"-r", "WINDOW", "-b", "add,fullscreen"});
    else
    {
        const std::optional<Geometry> inside = windowGeometry(display(), window);
        const std::optional<Geometry> outside = windowGeometry(display(), topLevelOf(display(), window));
        ASSERT_TRUE(inside && outside);
        const int aroundWidth = outside->width + 2 * outside->border - inside->width;
        const int aroundHeight = outside->height + 2 * outside->border - inside->height;
        filled = {screenWidth - aroundWidth, screenHeight - aroundHeight};
        managersKey(XK_F5);
    }
    const bool covering = waitUntil(defaultTimeout, [&] {
        const std::optional<Geometry> geometry = windowGeometry(display(), window);
        return geometry && geometry->width == filled.width && geometry->height == filled.height;
    });
    ASSERT_TRUE(covering) << "the window never filled the screen";
    const Image full = frameAtItsSize(filled.width, filled.height, 4.0);
    ASSERT_EQ(full.width, filled.width);
    const Census counted = census(full);
    EXPECT_EQ(counted.other, 0u);
    expectFigureFills(counted.yellowBox, filled.width, filled.height, 4.0);

    iconify(display(), window);
    if (row.minimises)
    {
        EXPECT_TRUE(waitUntil(defaultTimeout, [&] { return windowIconic(display(), window); }))
            << "the window was not minimized";
        EXPECT_TRUE(program->running());
        if (row.restoring == Restoring::wmctrl)
            wmctrl({"-a", "WINDOW"});
        else
            mapAgain(display(), window);
        ASSERT_TRUE(waitUntil(defaultTimeout, [&] {
            return windowViewable(display(), window) && !windowIconic(display(), window);
        })) << "the window was not restored";
    }
    const Census shown = census(waitForFreshFrames(display(), window, yellow));
    EXPECT_TRUE(program->running());
    EXPECT_FALSE(windowIconic(display(), window)) << "minimized, or left so";
    EXPECT_EQ(shown.other, 0u);
    EXPECT_GT(shown.yellow, 10000u);

    expectEscapeEndsIt();
}

TEST_P(ProgramUnderWindowManager, ManagersCloseEndsItWithStatusZero)
{
    ASSERT_FALSE(waitForPixel(display(), window, yellow).pixels.empty());
    switch (GetParam().closing)
    {
    case Closing::wmctrl:
        wmctrl({"-c", "WINDOW"});
        break;
    case Closing::control:
        control("kill");
        break;
    case Closing::key:
        managersKey(XK_F4);
        break;
    }
    const std::optional<ExitStatus> status = program->waitForExit(10s);
    ASSERT_TRUE(status) << "still running after the manager's close";
    EXPECT_TRUE(status->exited && status->code == 0) << describe(*status);
    EXPECT_EQ(facts::unexpectedErrorLines(program->standardError()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Managers, ProgramUnderWindowManager, testing::ValuesIn(managersHere()), managerName);

// The harness's own premise for every test above: once it says the manager
// is ready, a window mapped that very moment is shown. A manager that names
// itself on the root before its event loop runs may leave a window that asks
// to be mapped then unmapped, as openbox does until something else happens on
// the display.
class ManagerOnceReady : public testing::TestWithParam<ManagerRow>
{
};

TEST_P(ManagerOnceReady, ShowsAWindowMappedAtOnce)
{
    const WindowManager manager(GetParam().name, screenWidth, screenHeight);
    Display* display = manager.server().display();
    const WindowId window = createOtherWindow(display);
    EXPECT_TRUE(waitUntil(10s, [&] { return windowViewable(display, window) && windowManaged(display, window); }))
        << "the window stayed unmapped or unmanaged; " << windowTree(display) << manager.state();
}

INSTANTIATE_TEST_SUITE_P(Managers, ManagerOnceReady, testing::ValuesIn(managersHere()), managerName);

namespace
{
// A display, or a process, that the program cannot fully use: a row reads
// as a sentence, each field named where it is set.
//
//     Environment("NoGlx").on(XvfbScreen::withoutGlx()).refusing("OSVINKE: ...")
struct Environment // NOLINT(clang-analyzer-optin.performance.Padding): its fields in reading order
{
    explicit Environment(const char* rowName) : name(rowName) {}

    Environment on(const XvfbScreen& given) const { return withField(*this, &Environment::screen, given); }
    Environment refusing(const std::string& line) const { return withField(*this, &Environment::refusal, line); }
    Environment wrappedIn(const std::vector<std::string>& shell) const
    {
        return withField(*this, &Environment::wrapper, shell);
    }
    Environment withVariables(const std::vector<std::string>& variables) const
    {
        return withField(*this, &Environment::environment, variables);
    }
    Environment onASmallScreenUnderOpenbox() const
    {
        return withField(*this, &Environment::smallScreenUnderOpenbox, true);
    }
    Environment onAScreenOf(Size size) const { return withField(*this, &Environment::wholeScreen, size); }
    Environment orShowingTheFigure() const { return withField(*this, &Environment::eitherWay, true); }
    Environment whoseServerEnds() const { return withField(*this, &Environment::serverEnds, true); }
    Environment underAProcessLimitAsAnOrdinaryUser() const
    {
        return withField(*this, &Environment::processLimited, true);
    }
    Environment whoseServerMayCrash() const { return withField(*this, &Environment::serverMayCrash, true); }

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
    // Whether the server ends under the program once it shows the figure, as
    // where the session closes or a compositor's Xwayland crashes: the
    // refusal is then what the program says of that.
    bool serverEnds = false;
    // Whether the program runs as an ordinary user under a process limit,
    // which the test makes sure of before its judgement.
    bool processLimited = false;
    // Whether the server's own OpenGL may crash it under the program's
    // context, as Debian 13's and testing's Xvfb crash once an indirect one
    // is made current: the program then says that the display went away.
    bool serverMayCrash = false;
};

void PrintTo(const Environment& environment, std::ostream* out) // NOLINT(readability-identifier-naming): gtest's name
{
    *out << environment.name;
}

std::string environmentName(const testing::TestParamInfo<Environment>& info)
{
    return info.param.name;
}

// A field of a /proc/PID/status's text in KiB or as a count ("VmPeak:",
// "Threads:"), or -1 where it has none.
long long statusNumber(const std::string& status, const std::string& field)
{
    const std::size_t at = status.find("\n" + field);
    return at == std::string::npos ? -1 : std::strtoll(status.c_str() + at + 1 + field.size(), nullptr, 10);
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

// An ordinary user's process limit (`ulimit -u`, which does not bind root)
// that leaves room for two threads more than the user has: Mesa's software
// renderer would start about two a processor. As root, the program runs as a
// made-up user of its own, so that no other process of the user's competes;
// the tests' home is not that user's, so Mesa keeps no shader cache there.
const std::vector<std::string> underAProcessLimit{
    "/bin/bash", "-c",
    "if [ \"$(id -u)\" = 0 ]; then user=$((1500000000 + $$)); export MESA_SHADER_CACHE_DISABLE=true; "
    "exec setpriv --reuid=$user --regid=$user --clear-groups \"$BASH\" -c \"$BASH_EXECUTION_STRING\" \"$0\"; fi; "
    "tasks=$(cat /proc/[0-9]*/status 2>/dev/null | awk -v user=\"$(id -u)\" "
    "'$1 == \"Uid:\" { theirs = $2 == user } $1 == \"Threads:\" && theirs { n += $2 } END { print n }'); "
    "ulimit -u $((tasks + 2)) && exec \"$0\""};

// A copy of the program that any user may run, removed with it: the build
// tree may lie where only root may enter, as a clone in /root does, and the
// process limit's made-up user could not start the program there.
class ProgramForAnyUser
{
  public:
    ProgramForAnyUser() : m_folder(temporaryFolder("osvinke-program"))
    {
        namespace fs = std::filesystem;
        fs::permissions(m_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        m_path = m_folder + "/osvinke";
        fs::copy_file(OSVINKE_EXECUTABLE, m_path);
    }
    ~ProgramForAnyUser() { removeTemporary(m_folder); }
    ProgramForAnyUser(const ProgramForAnyUser&) = delete;
    ProgramForAnyUser& operator=(const ProgramForAnyUser&) = delete;
    ProgramForAnyUser(ProgramForAnyUser&&) = delete;
    ProgramForAnyUser& operator=(ProgramForAnyUser&&) = delete;

    const std::string& path() const { return m_path; }

  private:
    std::string m_folder;
    std::string m_path;
};

// The program with an OpenGL that lacks one thing (tests/support/gl_stand_in.cpp).
std::vector<std::string> withStandIn(const std::string& lack)
{
    std::vector<std::string> environment = preloading(GL_STAND_IN);
    environment.push_back(lack);
    return environment;
}

const std::string noContext = "OSVINKE: the X display \"DISPLAY\" cannot give an OpenGL context";
const std::string wentAway = "OSVINKE: the X display \"DISPLAY\" went away";
const std::string tooOldOpenGl = "OSVINKE: the X display \"DISPLAY\" gives no OpenGL of version 1.1 or later: ";
#if SFML_VERSION_MAJOR == 2 && SFML_VERSION_MINOR < 6
const std::string onTheSecondScreen =
    "OSVINKE: the X display \"DISPLAY\" names a screen other than the first, on which SFML 2.5 cannot open a window";
#else
const std::string onTheSecondScreen;
#endif

const Environment environments[] = {
    Environment("NoGlx")
        .on(XvfbScreen::withoutGlx())
        .refusing("OSVINKE: the X display \"DISPLAY\" has no OpenGL (GLX)"),
    Environment("SixteenBitDisplay").on(XvfbScreen::ofDepth(16)),
    Environment("StandardErrorClosed").wrappedIn(withoutStandardError),
    Environment("EveryStandardStreamClosed").wrappedIn(withoutStandardStreams),
    Environment("NoVisualOfThirtyTwoBits").on(XvfbScreen::withoutComposite()),
    Environment("NotEnoughMemoryForTheFigure")
        .refusing("OSVINKE: not enough memory for the figure")
        .withVariables(preloading(ALLOCATION_CEILING)),
    Environment("SmallScreenUnderAManager").onASmallScreenUnderOpenbox(),
    Environment("NoManagerOnASixteenByNineScreen").onAScreenOf(Size{1920, 1080}),
    Environment("NoManagerOnTwoMonitorsSideBySide").onAScreenOf(Size{2560, 1024}),
    Environment("MesaWithoutItsDriver")
        .refusing(noContext)
        .withVariables({"LIBGL_DRIVERS_PATH=/nonexistent"})
        .orShowingTheFigure(),
    Environment("IndirectGlxRefused")
        .refusing(noContext)
        .withVariables({"LIBGL_ALWAYS_INDIRECT=1"})
        .orShowingTheFigure(),
    Environment("FifteenBitDisplay").on(XvfbScreen::ofDepth(15)).refusing(noContext).orShowingTheFigure(),
    Environment("SecondScreenOfTwo").on(XvfbScreen::secondOfTwo()).refusing(onTheSecondScreen),
    Environment("FourDescriptorsOnly")
        .refusing("OSVINKE: the X display \"DISPLAY\" takes no further connection: too many open files or clients")
        .wrappedIn(withFourDescriptors),
    Environment("OutputIntoAPipeWithoutReader").wrappedIn(intoAPipeWithoutReader),
    // Which allocation fails first depends on Mesa and the processors: any one line of the program's own.
    Environment("AddressSpaceOf300MiB")
        .refusing("OSVINKE: ")
        .wrappedIn(withAddressSpace("307200"))
        .orShowingTheFigure(),
    Environment("AddressSpaceOf800MiB")
        .refusing("OSVINKE: ")
        .wrappedIn(withAddressSpace("819200"))
        .orShowingTheFigure(),
    Environment("ServerEndsUnderTheWindow").refusing(wentAway).whoseServerEnds(),
    // Whether the server's own OpenGL answers an indirect context depends on
    // its Mesa; Debian 12's Xvfb answers no version at all, and SFML draws nothing.
    Environment("IndirectGlxAllowed")
        .on(XvfbScreen::withIndirectGlx())
        .refusing(tooOldOpenGl)
        .withVariables({"LIBGL_ALWAYS_INDIRECT=1"})
        .orShowingTheFigure()
        .whoseServerMayCrash(),
    Environment("ProcessLimitOfAnOrdinaryUser").wrappedIn(underAProcessLimit).underAProcessLimitAsAnOrdinaryUser(),
    // What the display check's OpenGL must give, each lacking in turn; 1.1 is the least SFML's graphics draw with.
    Environment("OpenGlOfNoVersion")
        .refusing(tooOldOpenGl + "its version is \"\"")
        .withVariables(withStandIn("GL_STAND_IN_VERSION=")),
    Environment("OpenGlOfVersion1Point0")
        .refusing(tooOldOpenGl + "its version is \"1.0 Mesa 22.3.6\"")
        .withVariables(withStandIn("GL_STAND_IN_VERSION=1.0 Mesa 22.3.6")),
    Environment("OpenGlOfAVersionNotANumber")
        .refusing(tooOldOpenGl + "its version is \"Mesa 22.3.6\"")
        .withVariables(withStandIn("GL_STAND_IN_VERSION=Mesa 22.3.6")),
    Environment("OpenGlOfVersion1Point1").withVariables(withStandIn("GL_STAND_IN_VERSION=1.1 Mesa 22.3.6")),
    // A version far longer than a line, with a tab and a newline in it: the
    // line shows its first 64 characters, each unprintable one as "?".
    Environment("OpenGlOfAVeryLongVersion")
        .refusing(tooOldOpenGl + "its version is \"0.9?" + std::string(59, 'x') + "?\"")
        .withVariables(withStandIn("GL_STAND_IN_VERSION=0.9\t" + std::string(59, 'x') + "\n" + std::string(4000, 'y'))),
    Environment("OpenGlOfVersion1Point1AndVeryLong")
        .withVariables(withStandIn("GL_STAND_IN_VERSION=1.1 " + std::string(4000, 'y'))),
    Environment("NoDoubleBufferedVisual")
        .refusing(noContext)
        .withVariables(withStandIn("GL_STAND_IN_SINGLE_BUFFERED=1")),
    // A library that aborts, as where an allocation of its own failed, under a
    // limit of the address space that leaves Mesa room for its threads: on a
    // 64-bit machine 3.5 GiB may not, and a 32-bit one has no more to limit.
    Environment("AbortUnderAnAddressSpaceLimit")
        .refusing(std::string("OSVINKE: not enough memory: the address space is limited to ") +
                  (sizeof(void*) >= 8 ? "65536" : "3584") + " MiB")
        .wrappedIn(withAddressSpace(sizeof(void*) >= 8 ? "67108864" : "3670016"))
        .withVariables(withStandIn("GL_STAND_IN_ABORT_ON_SWAP=1")),
};

// What a run that cannot show the figure leaves on standard error: its one
// line of the program's own, last (where the refusal ends in ": ", any line
// that begins so), before it only the libraries' own notices, and never
// Xlib's report of a failed request or of a lost connection.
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
    for (const char* xlib : {"X Error", "XIO:", "X connection to"})
        EXPECT_EQ(standardError.find(xlib), std::string::npos) << standardError;
}

class ProgramInEnvironment : public testing::TestWithParam<Environment>
{
};
} // namespace

// The refusal judge, on what a program may leave on standard error: the one
// line last, alone of the program's own, and no Xlib report, or it fails.
TEST(Judges, TakeOnlyTheOneLineOfTheRefusal)
{
    struct Case
    {
        const char* said;
        const char* refusal;
        const char* failure; // a part of the judge's failure, or "" where it passes
    };
    const Case cases[] = {
        {"OSVINKE: no display\n", "OSVINKE: no display", ""},
        {"Setting vertical sync not supported\nOSVINKE: no display\n", "OSVINKE: no display", ""},
        {"OSVINKE: not enough memory: the address space is limited to 300 MiB\n", "OSVINKE: ", ""},
        {"", "OSVINKE: no display", "nothing said"},
        {"OSVINKE: no displays\n", "OSVINKE: no display", "OSVINKE: no displays"},
        {"OSVINKE: no display\nsaid after it\n", "OSVINKE: no display", "said after it"},
        {"OSVINKE: first\nOSVINKE: no display\n", "OSVINKE: no display", "a second line of the program's"},
        {"not the program's\n", "OSVINKE: ", "not the program's"},
        {"X Error of failed request: BadWindow\nOSVINKE: no display\n", "OSVINKE: no display", "X Error"},
        {"OSVINKE: no display\nXIO: fatal IO error 11\n", "OSVINKE: no display", "XIO:"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.said);
        const std::string failures = failuresOf([&] { expectOnlyTheRefusal(c.said, c.refusal); });
        if (std::string(c.failure).empty())
            EXPECT_EQ(failures, "");
        else
            EXPECT_NE(failures.find(c.failure), std::string::npos) << failures;
    }
}

// Each environment either shows the whole figure, stretched to the window the
// display gave, until Escape ends it with 0, or says what it lacks, or that
// the display went away, in one line and exits with 1: never a signal, never
// a hang, never an X error.
TEST_P(ProgramInEnvironment, ShowsTheWholeFigureOrSaysWhyNotInOneLine)
{
    const Environment& environment = GetParam();
    const Size screen = environment.smallScreenUnderOpenbox  ? Size{640, 480}
                        : environment.wholeScreen.width != 0 ? environment.wholeScreen
                                                             : Size{screenWidth, screenHeight};
    Xvfb server(screen.width, screen.height, environment.screen);
    if (environment.serverMayCrash)
        server.surviveItsCrash();
    std::unique_ptr<WindowManager> openbox;
    if (environment.smallScreenUnderOpenbox)
        openbox = std::make_unique<WindowManager>("openbox", server);
    std::optional<ProgramForAnyUser> copy;
    if (environment.processLimited)
        copy.emplace();
    std::vector<std::string> command = environment.wrapper;
    command.emplace_back(copy ? copy->path() : std::string(OSVINKE_EXECUTABLE));
    RoundTrip run(command, server, environment.environment);
    Process& program = run.process();

    // Where it may go either way, the program's own choice decides the judge;
    // where the server crashed under it, the program can only say that.
    // Elsewhere a crash ends the tests, as Xlib ends a client that loses its server.
    const bool crashed = environment.serverMayCrash && server.crashed();
    const std::string refusal = crashed ? wentAway : environment.refusal;
    const bool refused = !refusal.empty() && (crashed || !environment.eitherWay || !run.shown());
    if (environment.serverEnds)
    {
        ASSERT_TRUE(run.shown()) << "the figure was not shown before the server ended; standard error:\n"
                                 << program.standardError();
        server.end();
    }
    if (refused)
    {
        const std::optional<ExitStatus> status = program.waitForExit(30s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(status->exited && status->code == 1) << describe(*status);
        expectOnlyTheRefusal(program.standardError(), replaced(refusal, "DISPLAY", server.name()));
        EXPECT_EQ(program.standardOutput(), "");
        return;
    }

    ASSERT_TRUE(run.shown()) << "no window titled OSVINKE with the figure appeared; "
                             << whyNoWindow(server.display(), program, openbox.get());
    if (environment.processLimited)
    {
        // The premise: the program is an ordinary user's, under a limit of its processes.
        const std::string status = readFile("/proc/" + std::to_string(program.pid()) + "/status");
        const std::string limits = readFile("/proc/" + std::to_string(program.pid()) + "/limits");
        ASSERT_EQ(status.find("\nUid:\t0\t"), std::string::npos) << status;
        const std::size_t at = limits.find("Max processes");
        ASSERT_NE(at, std::string::npos) << limits;
        EXPECT_EQ(limits.substr(at, limits.find('\n', at) - at).find("unlimited"), std::string::npos) << limits;
        // ... which leaves less room than Mesa would take for its threads, two a processor.
        const long long most = std::strtoll(limits.c_str() + at + std::strlen("Max processes"), nullptr, 10);
        const std::size_t uid = status.find("\nUid:\t");
        ASSERT_NE(uid, std::string::npos) << status;
        const std::string user = status.substr(uid, status.find('\t', uid + 6) - uid);
        long long tasks = 0;
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc"))
        {
            const std::string other = readFile(entry.path().string() + "/status");
            if (other.find(user + "\t") != std::string::npos)
                tasks += std::max(statusNumber(other, "Threads:"), 0LL);
        }
        if (std::thread::hardware_concurrency() > 1)
        {
            EXPECT_LT(most - tasks, 2LL * std::thread::hardware_concurrency())
                << "the limit of " << most << " leaves room for Mesa's threads beside the user's " << tasks;
        }
    }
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
    EXPECT_EQ(facts::unexpectedErrorLines(program.standardError()), std::vector<std::string>{})
        << program.standardError();
}

INSTANTIATE_TEST_SUITE_P(Environments, ProgramInEnvironment, testing::ValuesIn(environments), environmentName);

namespace
{
// A stack limit for the program's threads, in KiB: 0 leaves the test's own.
struct StackLimit
{
    const char* name;
    long long kib;
};

void PrintTo(const StackLimit& limit, std::ostream* out) // NOLINT(readability-identifier-naming): gtest's name
{
    *out << limit.name;
}

std::string stackLimitName(const testing::TestParamInfo<StackLimit>& info)
{
    return info.param.name;
}

// A field of /proc/PID/status in KiB or as a count ("VmPeak:", "Threads:").
long long statusField(int pid, const std::string& field)
{
    return statusNumber(readFile("/proc/" + std::to_string(pid) + "/status"), field);
}

// What a start of the program maps at most and how many threads it runs
// once it shows the figure: the program with `environment`, under `wrapper`.
struct Needs
{
    long long peakKib;
    long long threads;
};
Needs needsOfAStart(const XServer& server, const std::vector<std::string>& wrapper,
                    const std::vector<std::string>& environment)
{
    std::vector<std::string> command = wrapper;
    command.emplace_back(OSVINKE_EXECUTABLE);
    RoundTrip run(command, server, environment);
    EXPECT_TRUE(run.shown()) << "no figure; " << run.said();
    const Needs needs{statusField(run.process().pid(), "VmPeak:"), statusField(run.process().pid(), "Threads:")};
    const std::optional<ExitStatus> status = run.press(XK_Escape);
    EXPECT_TRUE(status && status->exited && status->code == 0) << "after Escape; " << run.said();
    return needs;
}

class ProgramAtTheEdgeOfItsAddressSpace : public testing::TestWithParam<StackLimit>
{
};
} // namespace

// An address space that holds the figure and its drawing with Mesa starting
// no threads of its own, as a start of the program measured them, and less
// than one thread's stack more: Mesa would wait for ever in the first frame
// for a thread it could not start, or its threads would take the figure's
// room. The program must show the figure, as it can there, and end with 0 on
// Escape.
TEST_P(ProgramAtTheEdgeOfItsAddressSpace, ShowsTheFigureWhereItFitsWithoutMesasThreads)
{
    // Where the test's own, the stack glibc gives the program's threads is the test's threads' own.
    const long long stackKib = GetParam().kib != 0 ? GetParam().kib : [] {
        pthread_attr_t defaults;
        std::size_t size = 0;
        if (pthread_getattr_default_np(&defaults) == 0)
        {
            pthread_attr_getstacksize(&defaults, &size);
            pthread_attr_destroy(&defaults);
        }
        return static_cast<long long>(size / 1024);
    }();
    ASSERT_GT(stackKib, 0);
    const std::string stack = GetParam().kib != 0 ? "ulimit -s " + std::to_string(stackKib) + " && " : "";
    const Xvfb server(screenWidth, screenHeight);
    const Needs threadless = needsOfAStart(server, {"/bin/sh", "-c", stack + "exec \"$0\""}, {"LP_NUM_THREADS=0"});
    const Needs threaded = needsOfAStart(server, {}, {});
    // The premise: Mesa starts threads of its own here, each with a stack larger than the room left.
    ASSERT_GT(threadless.peakKib, 0);
    if (threaded.threads <= threadless.threads)
        GTEST_SKIP() << "Mesa starts no threads of its own on one processor";

    const std::string limit = std::to_string(threadless.peakKib + stackKib / 2);
    RoundTrip run({"/bin/sh", "-c", stack + "ulimit -v " + limit + " && exec \"$0\"", OSVINKE_EXECUTABLE}, server);
    Process& program = run.process();
    ASSERT_TRUE(run.shown()) << "no figure under a limit of " << limit << " KiB ("
                             << (program.running() ? "still running" : "ended") << "); " << program.state()
                             << program.standardError();
    EXPECT_EQ(census(run.firstFrame()).other, 0u) << "pixels neither black nor yellow";
    const std::optional<ExitStatus> status = run.press(XK_Escape);
    ASSERT_TRUE(status) << "still running after Escape, under a limit of " << limit << " KiB; " << program.state();
    EXPECT_TRUE(status->exited && status->code == 0) << describe(*status);
    EXPECT_EQ(facts::unexpectedErrorLines(program.standardError()), std::vector<std::string>{})
        << program.standardError();
}

// The stack limit the tests run with, and a raised one, of which no thread's stack fits beside the figure.
const StackLimit stackLimits[] = {{"TheTestsStack", 0}, {"StackOf128MiB", 128 * 1024}};
INSTANTIATE_TEST_SUITE_P(Stacks, ProgramAtTheEdgeOfItsAddressSpace, testing::ValuesIn(stackLimits), stackLimitName);

// The stand-in's abort, which the address-space case judges, really ends the
// program where no limit has it handled: with SIGABRT, at its first frame.
TEST(GlStandIn, AbortsTheProgramAtItsFirstPresent)
{
    const Xvfb server(screenWidth, screenHeight);
    Process program(std::vector<std::string>{"/bin/sh", "-c", "ulimit -c 0 && exec \"$0\"", OSVINKE_EXECUTABLE},
                    server.access(), withStandIn("GL_STAND_IN_ABORT_ON_SWAP=1"));
    const std::optional<ExitStatus> status = program.waitForExit(30s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(!status->exited && status->code == SIGABRT) << describe(*status);
}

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
        const Xvfb server(screenWidth, screenHeight);
        const std::string record = temporaryFile("osvinke-frames");
        std::vector<std::string> environment = preloading(GL_FRAME_RECORDER);
        environment.push_back("GL_FRAME_RECORD=" + record);
        Process program(std::vector<std::string>{WRONG_PROGRAM, c.wrong}, server.access(), environment);
        const std::optional<WindowId> found = waitForWindow(server.display(), facts::title);
        ASSERT_TRUE(found) << whyNoWindow(server.display(), program, nullptr);
        ASSERT_TRUE(waitUntil(defaultTimeout, [&] { return recordedFrames(record).size() >= 3; }))
            << "no frames; standard error:\n"
            << program.standardError();

        const Census counted = census(capture(server.display(), *found));
        const std::string said = failuresOf([&] { expectTheWholeFigureAlone(counted); });
        EXPECT_NE(said.find(c.census), std::string::npos) << said;
        const std::vector<std::string> frames = recordedFrames(record);
        ASSERT_FALSE(frames.empty()) << "the recorder saw no frame";
        EXPECT_EQ(frames.back() != figureFrame(), c.frameLineDiffers) << frames.back();
        removeTemporary(record);
    }
}

// The icon's judge, tried on a window of the tests' own: it takes the
// program's icon and rejects each wrong one.
TEST(Judges, RejectAWindowIconThatIsMissingHasOneSizeOnlyOrOtherPixels)
{
    Xvfb server(screenWidth, screenHeight);
    const WindowId window = createOtherWindow(server.display());
    const std::vector<unsigned long> right = iconItems(iconImages);
    setNetWmIcon(server.display(), window, right);
    EXPECT_EQ(failuresOf([&] { expectTheProgramsIcon(netWmIcon(server.display(), window)); }), "");

    std::vector<unsigned long> swapped = right;
    std::vector<unsigned long> mirrored = right;
    for (std::size_t at = 0; at < right.size(); at += 2 + right[at] * right[at])
    {
        const unsigned long size = right[at];
        for (unsigned long p = 0; p < size * size; ++p)
        {
            const unsigned long pixel = right[at + 2 + p];
            swapped[at + 2 + p] = (pixel & 0xff00ff00ul) | (pixel >> 16 & 0xff) | (pixel & 0xff) << 16;
            mirrored[at + 2 + p] = right[at + 2 + p / size * size + (size - 1 - p % size)];
        }
    }
    struct Case
    {
        const char* wrong;
        std::vector<unsigned long> items;
        const char* said; // a part of what the judge says
    };
    const Case cases[] = {
        {"none", {}, "the icon's sizes"},
        {"the largest alone", iconItems({iconImages.back()}), "the icon's sizes"},
        {"red and blue swapped", swapped, "not yellow on black"},
        {"mirrored", mirrored, "pixels differ from the program's"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.wrong);
        setNetWmIcon(server.display(), window, c.items);
        const std::string said = failuresOf([&] { expectTheProgramsIcon(netWmIcon(server.display(), window)); });
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

// The judge of a server that crashed under the program, tried on one that a
// fault of its own ends (a SIGSEGV, which Xvfb reports as it does its
// OpenGL's) and on one asked to end: the tests outlive their lost
// connection, and only the first is a crash.
TEST(ServerCrash, IsToldFromAnEndAndTheTestsOutliveIt)
{
    Xvfb faulted(screenWidth, screenHeight);
    faulted.surviveItsCrash();
    ASSERT_FALSE(faulted.crashed()) << faulted.said();
    ASSERT_EQ(kill(faulted.pid(), SIGSEGV), 0);
    EXPECT_TRUE(faulted.crashed()) << faulted.said();
    EXPECT_TRUE(faulted.connectionLost());
    EXPECT_FALSE(windowGeometry(faulted.display(), rootWindow(faulted.display())));

    Xvfb asked(screenWidth, screenHeight);
    asked.end();
    EXPECT_FALSE(asked.crashed()) << asked.said();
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
        const Xvfb server(screenWidth, screenHeight, XvfbScreen::resetting());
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
    threads.reserve(servers);
    for (std::vector<std::string>& failed : failures)
        threads.emplace_back([&failed, &one] {
            // The servers and programs that this thread starts inherit it.
            sched_setaffinity(0, sizeof one, &one);
            const Xvfb server(screenWidth, screenHeight, XvfbScreen::resetting());
            const std::string refusal = "OSVINKE: cannot open the X display \"" + server.name() + "\"\n";
            // Each wait below is bounded, but not their sum: the starts stop
            // well within ctest's limit, saying where they had got to.
            const auto deadline = std::chrono::steady_clock::now() + 150s;
            for (int i = 0; i < starts; ++i)
            {
                if (std::chrono::steady_clock::now() > deadline)
                {
                    failed.push_back("start " + std::to_string(i) + " never began: the starts before it took 150 s");
                    break;
                }
                Process program(OSVINKE_EXECUTABLE, server.access());
                // The race lies between the display check and SFML's own
                // connection, a few milliseconds into the start.
                const std::optional<ExitStatus> status = program.waitForExit(300ms);
                if (!status)
                    program.terminate();
                else if (!status->exited || status->code != 1 || program.standardError() != refusal)
                    failed.push_back("start " + std::to_string(i) + ": " + describe(*status) + ", saying \"" +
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
