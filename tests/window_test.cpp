// The real program, end to end, in a private Xvfb server.

#include "x_session.hpp"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

using namespace xsession;

namespace
{
// SFML places a new window partly off a small screen.
constexpr int screenWidth = 1280;
constexpr int screenHeight = 1024;

constexpr int windowWidth = 750;
constexpr int windowHeight = 550;

constexpr Rgb black{0, 0, 0};
constexpr Rgb yellow{255, 255, 0};

// Where the figure's vertices lie, in the coordinates of the 750 x 550 window.
constexpr double figureLeft = 191.9;
constexpr double figureRight = 523.1;
constexpr double figureTop = 100.9;
constexpr double figureBottom = 449.1;

struct Box
{
    int left = INT_MAX;
    int top = INT_MAX;
    int right = INT_MIN;
    int bottom = INT_MIN;
};

struct Census
{
    std::size_t yellow = 0;
    std::size_t other = 0; // neither black nor yellow
    Box yellowBox;
};

Census census(const Image& image)
{
    Census result;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
        {
            const Rgb pixel = image.at(x, y);
            if (pixel == yellow)
            {
                ++result.yellow;
                result.yellowBox.left = std::min(result.yellowBox.left, x);
                result.yellowBox.top = std::min(result.yellowBox.top, y);
                result.yellowBox.right = std::max(result.yellowBox.right, x);
                result.yellowBox.bottom = std::max(result.yellowBox.bottom, y);
            }
            else if (!(pixel == black))
                ++result.other;
        }
    return result;
}

// The figure's extent in pixels once the window is width x height: the view
// stays 750 x 550, so the figure stretches with the window.
void expectFigureFills(const Box& box, int width, int height, double tolerance)
{
    const double sx = static_cast<double>(width) / windowWidth;
    const double sy = static_cast<double>(height) / windowHeight;
    EXPECT_NEAR(box.left, figureLeft * sx, tolerance);
    EXPECT_NEAR(box.right, figureRight * sx, tolerance);
    EXPECT_NEAR(box.top, figureTop * sy, tolerance);
    EXPECT_NEAR(box.bottom, figureBottom * sy, tolerance);
}

class ProgramWindow : public testing::Test
{
  protected:
    void SetUp() override
    {
        server = std::make_unique<Xvfb>(screenWidth, screenHeight);
        program = std::make_unique<Process>(OSVINKE_EXECUTABLE, server->name());
        const std::optional<WindowId> found = waitForWindow(display(), "OSVINKE");
        ASSERT_TRUE(found) << "no window titled OSVINKE appeared; standard error:\n" << program->standardError();
        window = *found;
    }

    void TearDown() override
    {
        program.reset();
        server.reset();
    }

    Display* display() const { return server->display(); }

    // Escape ends the program at once with status 0, having printed nothing.
    void expectEscapeEndsIt()
    {
        focus(display(), window);
        key(display(), XK_Escape, true);
        expectEndsSuccessfully();
    }

    void expectEndsSuccessfully()
    {
        const std::optional<ExitStatus> status = program->waitForExit();
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(status->exited && status->code == 0) << describe(*status);
        EXPECT_EQ(program->standardOutput(), "");
    }

    std::unique_ptr<Xvfb> server;
    std::unique_ptr<Process> program;
    WindowId window = 0;
};
} // namespace

TEST_F(ProgramWindow, OpensTitledAtItsSizeAndShowsTheWholeFigureInTheFirstFrame)
{
    EXPECT_EQ(windowTitle(display(), window), "OSVINKE");
    const std::optional<Geometry> geometry = windowGeometry(display(), window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, windowWidth);
    EXPECT_EQ(geometry->height, windowHeight);

    const Image first = waitForPixel(display(), window, yellow);
    ASSERT_FALSE(first.pixels.empty()) << "no frame was shown";
    const Census counted = census(first);
    EXPECT_EQ(counted.other, 0u) << "pixels neither black nor yellow";
    EXPECT_GT(counted.yellow, 10000u);
    EXPECT_GE(counted.yellowBox.left, static_cast<int>(figureLeft) - 1);
    EXPECT_LE(counted.yellowBox.right, static_cast<int>(figureRight) + 1);
    EXPECT_GE(counted.yellowBox.top, static_cast<int>(figureTop) - 1);
    EXPECT_LE(counted.yellowBox.bottom, static_cast<int>(figureBottom) + 1);
    expectFigureFills(counted.yellowBox, windowWidth, windowHeight, 2.0);

    // Inside the root pentagon there is nothing: its inradius is about 21.6 pixels.
    for (int y = 275 - 14; y <= 275 + 14; ++y)
        for (int x = 375 - 14; x <= 375 + 14; ++x)
            ASSERT_EQ(first.at(x, y), black) << "at " << x << ", " << y;

    // The first frame already holds the whole figure: later ones are the same.
    EXPECT_EQ(waitForFreshFrames(display(), window, yellow), first);

    expectEscapeEndsIt();
}

TEST_F(ProgramWindow, IgnoresOtherKeysThePointerAndALoneEscapeRelease)
{
    const Image before = waitForPixel(display(), window, yellow);
    ASSERT_FALSE(before.pixels.empty());

    focus(display(), window);
    const unsigned long otherKeys[] = {XK_a, XK_space, XK_Return, XK_q, XK_F4, XK_Tab, XK_BackSpace};
    for (const unsigned long keysym : otherKeys)
        tapKey(display(), keysym);

    const std::optional<Geometry> geometry = windowGeometry(display(), window);
    ASSERT_TRUE(geometry);
    movePointer(display(), geometry->x + 100, geometry->y + 100);
    movePointer(display(), geometry->x + 375, geometry->y + 275);
    for (const unsigned int button : {1u, 2u, 3u, 4u, 5u})
        click(display(), button);

    // Escape goes down while another window has the focus and comes up in ours.
    const WindowId other = createOtherWindow(display());
    focus(display(), other);
    key(display(), XK_Escape, true);
    focus(display(), window);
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

    struct Size
    {
        int width;
        int height;
    };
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

TEST(ProgramWithoutDisplay, EndsPromptlyWithAFailureAndAMessage)
{
    // No DISPLAY at all, and one that names a display nobody serves.
    for (const char* display : {"", ":4093"})
    {
        SCOPED_TRACE(testing::Message() << "DISPLAY=" << display);
        Process program(OSVINKE_EXECUTABLE, display);
        const std::optional<ExitStatus> status = program.waitForExit(30s);
        ASSERT_TRUE(status) << "still running without a display";
        EXPECT_FALSE(status->exited && status->code == 0) << describe(*status);
        EXPECT_NE(program.standardError().find("Failed to open X11 display"), std::string::npos)
            << program.standardError();
        EXPECT_EQ(program.standardOutput(), "");
    }
}
