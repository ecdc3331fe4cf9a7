#pragma once

// A program's round trip on an X server of the tests', as a user makes it:
// start it, wait for its window and its first frame of the figure, press a
// key, and wait for it to end.
//
//     RoundTrip run({OSVINKE_EXECUTABLE}, server);
//     ASSERT_TRUE(run.shown()) << run.said();
//     EXPECT_EQ(census(run.firstFrame()).other, 0u);
//     const std::optional<ExitStatus> status = run.press(XK_Escape);
//     ASSERT_TRUE(status) << "still running";

#include "display_servers.hpp"
#include "x_windows.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace harness
{
class RoundTrip
{
  public:
    // Starts `command` on `server` with `environment` added, and waits up to
    // `timeout` for its window titled OSVINKE and a first frame with yellow
    // in it, or for the program to end first, or the server (see
    // XServer::surviveItsCrash).
    RoundTrip(const std::vector<std::string>& command, const XServer& server,
              const std::vector<std::string>& environment = {}, std::chrono::milliseconds timeout = defaultTimeout);

    // Whether the window and its first frame were seen.
    bool shown() const { return m_window.has_value() && !m_first.pixels.empty(); }
    WindowId window() const { return m_window.value_or(0); }
    const Image& firstFrame() const { return m_first; }
    Process& process() { return m_process; }
    // What it printed, for a failure's message.
    std::string said() const { return m_process.standardOutput() + m_process.standardError(); }

    // Gives its window the focus, presses `keysym` there, waits for the
    // program to end and lets the key go: its status, or nullopt where it
    // still runs.
    std::optional<ExitStatus> press(unsigned long keysym, std::chrono::milliseconds timeout = defaultTimeout);

  private:
    const XServer& m_server;
    Process m_process;
    std::optional<WindowId> m_window;
    Image m_first;
};
} // namespace harness
