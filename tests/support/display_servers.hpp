#pragma once

// The X servers that the tests start for themselves, on display numbers of
// their own choosing, and the window managers that run there: X11 managers on
// an Xvfb server, and Wayland compositors with their own Xwayland.

#include "process.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Xlib's own header defines macros (None, Bool, Status) that clash with other
// code, so only its display type is named here.
struct _XDisplay; // NOLINT(bugprone-reserved-identifier): Xlib's name for it

namespace harness
{
using Display = ::_XDisplay;
struct Image;

// A table's row with one field changed: the named setters of the tables'
// rows, so that a row names each field where it sets it.
//
//     Row tiling() const { return withField(*this, &Row::tiles, true); }
template <typename Row, typename Field, typename Value>
Row withField(const Row& row, Field Row::* field, const Value& value)
{
    Row changed = row;
    changed.*field = value;
    return changed;
}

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
    // Where the server may crash under a test: the tests' connection, once
    // lost, no longer ends the test process, as Xlib would end it, and
    // connectionLost() says so. Each call on it then fails alone, but its
    // requests still fill its buffer: a caller stops using it once it is lost.
    void surviveItsCrash() { m_survivesLoss = true; }
    // Whether the tests' connection was lost, found out by a round trip
    // where it was not yet.
    bool connectionLost() const;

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
    // Xlib's exit handler for the connection, where it was lost.
    static void onLoss(Display* display, void* server);

    Display* m_display = nullptr;
    bool m_survivesLoss = false;
    bool m_lost = false;
    // Puts back the error handlers that were in force before connect().
    std::shared_ptr<void> m_errorHandlerScope;
};

// What an Xvfb screen offers: its depth, whether it has GLX, and whether the
// server resets when its last client leaves, as Xvfb does by default and
// xvfb-run keeps. The tests hold no connection to a resetting server. With
// `second`, the server has two such screens, and its name, the tests'
// connection and programs' DISPLAY are the second's (":N.1"). With
// `indirectGlx`, the server makes indirect GLX contexts (+iglx), as X servers
// for Windows and some VNC servers do.
struct XvfbScreen
{
    int depth = 24;
    bool glx = true;
    bool resets = false;
    bool second = false;
    bool indirectGlx = false;
    // Without Composite, whose depth-32 visual is the only one of that depth.
    bool composite = true;

    // The screens the tests use, by name.
    static XvfbScreen ofDepth(int bits) { return {bits, true, false, false, false, true}; }
    static XvfbScreen withoutGlx() { return {24, false, false, false, false, true}; }
    static XvfbScreen resetting() { return {24, true, true, false, false, true}; }
    static XvfbScreen secondOfTwo() { return {24, true, false, true, false, true}; }
    static XvfbScreen withIndirectGlx() { return {24, true, false, false, true, true}; }
    static XvfbScreen withoutComposite() { return {24, true, false, false, false, false}; }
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
    // Ends the server under its clients, as a closing session ends it; the
    // tests' connection goes first.
    void end();
    // Whether the server ended on its own, by a fault it reported (an X
    // server says which signal it caught, then aborts). Where the tests'
    // connection is lost, the server's end is waited for.
    bool crashed();
    // For a failure's message: what the server said on standard error.
    std::string said() const { return m_process->standardError(); }
    int pid() const { return m_process->pid(); }

  private:
    std::unique_ptr<Process> m_process;
};

// How the tests start one window manager and know that it manages: the data
// that sets one apart from another (display_servers.cpp holds the table).
struct ManagerLaunch;

// A window manager from the table, with a folder of its own in the build tree
// for its configuration, session bus, runtime folder and home; ready once it
// manages the screen: it names its check window on the root (EWMH), or, where
// it does not speak EWMH, it redirects the root's children; and where its row
// has it run a command once it has started, once it has.
class WindowManager
{
  public:
    // The names of the managers of tests/support/window-managers that this
    // build has, in its order, and of all of them, whether this build has
    // them or not; and the names of the harness's launches that name none of
    // them.
    static std::vector<std::string> names();
    static std::vector<std::string> allNames();
    static std::vector<std::string> launchesOfNoManager();

    // An X11 manager on a server of the caller's.
    WindowManager(const std::string& name, const XServer& server);
    // The manager on a screen of its own of that size: an Xvfb for an X11
    // manager, the Xwayland of a Wayland compositor.
    WindowManager(const std::string& name, int width, int height);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // The X server whose windows it manages.
    const XServer& server() const;
    // Whether it says on the root window that it manages the screen (EWMH).
    bool speaksEwmh() const;

    // The manager's own command-line client (i3-msg, swaymsg) with these
    // arguments, as its user would type them. False where it fails, or where
    // the manager has none, with what it said in `error`.
    bool control(const std::vector<std::string>& arguments, std::string& error) const;
    // Where the compositor's seat, not the X server, brings its user's keys
    // to a window (sway's Xwayland): the tests type on a keyboard of the
    // seat, plugged in as the manager starts, as its user's keys come.
    bool keysComeThroughItsSeat() const;
    // Gives the window the seat's focus, as its user would, through the
    // command-line client. False where that fails, with what it said.
    bool focusOnItsSeat(unsigned long window, std::string& error) const;
    // Whether the window has the seat's keyboard focus: the seat has a
    // keyboard, the compositor focuses the window, and so does X. Where not,
    // `why` says which.
    bool seatsKeyboardFocuses(unsigned long window, std::string& why) const;
    // Presses and releases a key, a keysym's name (Escape), on the seat's
    // keyboard. False where that fails, with what the tool said.
    bool typeOnItsSeat(const std::string& key, std::string& error) const;
    // Where the tests can see a Wayland compositor's output (sway's through
    // grim, KWin's through its screenshot interface): the whole output as it
    // shows it, into `image`. False elsewhere, or where that fails, with what
    // it said in `error`.
    bool captureOutput(Image& image, std::string& error) const;
    // For a failure's message: what the manager was doing, and what it said.
    std::string state() const;

  private:
    class Xwayland;
    WindowManager(const std::string& name, const XServer* server, int width, int height);
    // The steps of its start, each a whole one; they say what failed in terms of `what`.
    std::vector<std::string> makeItsFolders();
    std::function<std::string(const std::string&)> writeItsConfiguration(int width, int height,
                                                                         const std::string& told);
    void startItsSessionBus(const std::vector<std::string>& prefix);
    bool runsTell() const;
    bool toldInTime(const std::string& told) const;
    void joinItsXwayland(const std::string& what, const std::string& told);
    void waitUntilItManages(const std::string& what) const;
    void plugAKeyboardIntoItsSeat(const std::string& what);
    bool control(const std::vector<std::string>& arguments, std::string& output, std::string& error) const;
    bool ran(const std::vector<std::string>& command, std::string& output, std::string& error) const;
    bool seatHasAKeyboard(std::string& seats) const;

    const ManagerLaunch& m_launch;
    std::string m_folder;
    // Its runtime folder, outside the build tree for its sockets' sake.
    std::string m_runtime;
    // The script that tells where a compositor's X display is.
    std::string m_teller;
    // Removes both, also where the manager fails to start.
    std::shared_ptr<void> m_removal;
    // Where its control client finds it, NAME=value.
    std::vector<std::string> m_environment;
    // Where it fails to start, the tests' connections close before the
    // servers and the manager go.
    std::unique_ptr<Process> m_bus;
    std::unique_ptr<Process> m_process;
    std::unique_ptr<Xvfb> m_xvfb;
    std::unique_ptr<XServer> m_xwayland;
    const XServer* m_server = nullptr;
    // The keyboard plugged into a compositor's seat, where its row has one.
    std::unique_ptr<Process> m_keyboard;
};
} // namespace harness
