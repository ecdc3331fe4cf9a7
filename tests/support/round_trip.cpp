// A program's round trip, from its start to its end on a key.

#include "round_trip.hpp"

#include "osvinke_facts.hpp"

#include <stdexcept>

namespace harness
{
RoundTrip::RoundTrip(const std::vector<std::string>& command, const XServer& server,
                     const std::vector<std::string>& environment, std::chrono::milliseconds timeout)
    : m_server(server), m_process(command, server.access(), environment)
{
    // A server that crashed under the program is asked nothing more.
    waitUntil(timeout, [&] {
        if (server.connectionLost())
            return true;
        m_window = waitForWindow(server.display(), facts::title, std::chrono::milliseconds(0));
        return m_window.has_value() || !m_process.running();
    });
    if (!m_window)
        return;
    // Its first frame of the figure, unless it ends without one: a look at a
    // time, so that a program that has ended is not waited for.
    const Rgb yellow{facts::yellow.r, facts::yellow.g, facts::yellow.b};
    waitUntil(timeout, [&] {
        if (server.connectionLost())
            return true;
        m_first = waitForPixel(server.display(), *m_window, yellow, std::chrono::milliseconds(0));
        return !m_first.pixels.empty() || !m_process.running();
    });
}

std::optional<ExitStatus> RoundTrip::press(unsigned long keysym, std::chrono::milliseconds timeout)
{
    if (m_window)
    {
        focus(m_server.display(), *m_window);
        // Otherwise the key goes wherever the pointer is, and a program that
        // ignores it would seem to ignore the key.
        if (!hasFocus(m_server.display(), *m_window))
            throw std::runtime_error("the program's window does not have the input focus");
        key(m_server.display(), keysym, true);
    }
    const std::optional<ExitStatus> status = m_process.waitForExit(timeout);
    // A key held down is pressed again by no one: a later program on the same server would never see it.
    if (m_window && !m_server.connectionLost())
        key(m_server.display(), keysym, false);
    return status;
}
} // namespace harness
