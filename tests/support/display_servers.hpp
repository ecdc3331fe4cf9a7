#pragma once

// The X servers that the tests start for themselves, on display numbers of
// their own choosing, and the window managers that run there: openbox on an
// Xvfb server, and GNOME's compositor mutter with its own Xwayland.

#include "process.hpp"

#include <memory>
#include <string>
#include <vector>

// Xlib's own header defines macros (None, Bool, Status) that clash with other
// code, so only its display type is named here.
struct _XDisplay;

namespace harness
{
using Display = ::_XDisplay;

// An X server of the tests' own: its display name and the tests' connection.
class XServer
{
  public:
    virtual ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& name() const { return m_access.name; }
    // What a program needs to connect to it.
    const DisplayAccess& access() const { return m_access; }
    Display* display() const { return m_display; }

    // wmctrl on this display, as a user of its window manager would, with -i so
    // that windows are named by id. False where it fails, with what it said in `error`.
    bool wmctrl(const std::vector<std::string>& arguments, std::string& error) const;

  protected:
    XServer() = default;
    // Connects the tests to it. Until the connection closes, a failed request
    // fails only its own call, not the whole test process.
    void connect(const DisplayAccess& access);
    // A server the tests do not connect to: display() is null.
    void setAccess(const DisplayAccess& access) { m_access = access; }
    // Before the server goes: a connection to a server that has gone ends the process.
    void disconnect();

  private:
    DisplayAccess m_access;
    Display* m_display = nullptr;
    // Puts back the error handler that was in force before connect().
    std::shared_ptr<void> m_errorHandlerScope;
};

// What an Xvfb screen offers: its depth, whether it has GLX, and whether the
// server resets when its last client leaves, as Xvfb does by default and
// xvfb-run keeps. The tests hold no connection to a resetting server. With
// `second`, the server has two such screens, and its name, the tests'
// connection and programs' DISPLAY are the second's (":N.1").
struct XvfbScreen
{
    int depth = 24;
    bool glx = true;
    bool resets = false;
    bool second = false;
    // Without Composite, whose depth-32 visual is the only one of that depth.
    bool composite = true;

    // The screens the tests use, by name.
    static XvfbScreen ofDepth(int bits) { return {bits, true, false, false}; }
    static XvfbScreen withoutGlx() { return {24, false, false, false}; }
    static XvfbScreen resetting() { return {24, true, true, false}; }
    static XvfbScreen secondOfTwo() { return {24, true, false, true}; }
    static XvfbScreen withoutComposite() { return {24, true, false, false, false}; }
};

// Whether the server forgets what its clients made once the last of them
// has left, as a server that resets does: an atom that one connection
// interned is gone for the next.
bool resetsWhenItsLastClientLeaves(const DisplayAccess& access);

// A private Xvfb server.
class Xvfb : public XServer
{
  public:
    Xvfb(int width, int height, const XvfbScreen& screen = {});
    ~Xvfb() override;

  private:
    std::unique_ptr<Process> m_process;
};

// A window manager, ready once it has said on the root window that it
// manages the server's screen.
class WindowManager
{
  public:
    virtual ~WindowManager() = default;
    // The X server whose windows it manages.
    virtual const XServer& server() const = 0;
};

// Openbox managing an X server of the tests'.
class Openbox : public WindowManager
{
  public:
    explicit Openbox(const XServer& server);
    const XServer& server() const override { return m_server; }

  private:
    const XServer& m_server;
    Process m_process;
};

// Mutter as Debian's default desktop runs it: a headless Wayland session with
// a virtual monitor, and Xwayland as its X server, which mutter itself
// manages. It has a session bus, a runtime folder and a home of its own
// inside `folder`.
class Mutter : public WindowManager
{
  public:
    Mutter(int width, int height, const std::string& folder);
    ~Mutter() override;
    const XServer& server() const override;

  private:
    class Xwayland;
    std::unique_ptr<Process> m_bus;
    std::unique_ptr<Process> m_process;
    std::unique_ptr<Xwayland> m_xwayland;
};
} // namespace harness
