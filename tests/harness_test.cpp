// The harness's own promise: a program that a test starts sees nothing of
// the caller's desktop session, and sees the fixture's variables.

#include "process.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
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
