// Tests for the test of the session tests' watch (session_main.cpp): one that
// ends in time, and one that would never end, waiting for a program that
// waits. Built with a limit of a few seconds; no ctest runs it.

#include "process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

TEST(Outlasting, EndsInTime)
{
    SUCCEED();
}

TEST(Outlasting, WaitsForAProgramThatNeverEnds)
{
    harness::Process waiting(std::vector<std::string>{"/bin/sleep", "3600"}, harness::DisplayAccess{});
    std::cout << "started " << waiting.pid() << std::endl;
    waiting.waitForExit(std::chrono::hours(1));
}
