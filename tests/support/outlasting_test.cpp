// Tests for the test of the session tests' watch (session_main.cpp): one that
// ends in time, and one that would never end, waiting for a program that
// waits. Built with a limit of a few seconds; no ctest runs it.

#include "process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace harness;

TEST(Outlasting, EndsInTime)
{
    SUCCEED();
}

// The program makes the file that OUTLASTING_FILE names and removes it when
// asked to end; the test keeps a temporary file of the harness's.
TEST(Outlasting, WaitsForAProgramThatNeverEnds)
{
    const std::string temporary = temporaryFile("osvinke-outlasting");
    const char* const own = std::getenv("OUTLASTING_FILE");
    ASSERT_NE(own, nullptr);
    Process waiting(
        std::vector<std::string>{"/bin/sh", "-c", R"(trap 'rm "$0"; exit' TERM; : >"$0"; sleep 3600 & wait)", own},
        DisplayAccess{});
    ASSERT_TRUE(waitUntil(defaultTimeout, [&] { return std::ifstream(own).good(); }));
    std::cout << "started " << waiting.pid() << ", keeping " << temporary << std::endl;
    waiting.waitForExit(std::chrono::hours(1));
}
