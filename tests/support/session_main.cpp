// The main of the tests that start programs: GoogleTest's, with a watch on
// each test's time. ctest ends a test that outlasts its limit without a word
// about what it was waiting for; a little before that limit, the watch says
// what the test and the programs it started are doing, ends them, removes
// the harness's temporary files and fails.

#include "process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// ctest's limit for each test of this program, and the time that the watch
// leaves itself before it.
constexpr std::chrono::seconds ctestLimit{OSVINKE_TEST_TIMEOUT};
constexpr std::chrono::seconds margin = 20s;
static_assert(ctestLimit > margin);

// What the watch knows of the test that is running. Its thread is never
// joined, since a test may end the program (std::exit) at any time: so it
// and what it reads are never destroyed.
struct Watched
{
    std::mutex mutex;
    std::condition_variable changed;
    std::string test; // the one running, if any
    std::chrono::steady_clock::time_point deadline;
};

// Never returns: the test's threads may be stuck where nothing can reach them.
[[noreturn]] void endTheTest(const std::string& test)
{
    std::fflush(stdout);
    const std::string said = test + " has run for " + std::to_string((ctestLimit - margin).count()) + " s, " +
                             std::to_string(margin.count()) +
                             " s short of ctest's limit; it is ended here. What it and the programs it started were "
                             "doing:\n" +
                             harness::processesStartedHere();
    std::fwrite(said.data(), 1, said.size(), stderr);
    harness::endProcessesStartedHere();
    harness::removeTemporaries();
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

void watch(Watched& watched)
{
    std::unique_lock<std::mutex> lock(watched.mutex);
    while (true)
    {
        if (watched.test.empty())
            watched.changed.wait(lock);
        else if (watched.changed.wait_until(lock, watched.deadline) == std::cv_status::timeout &&
                 !watched.test.empty() && std::chrono::steady_clock::now() >= watched.deadline)
            endTheTest(watched.test);
    }
}

class Watch : public testing::EmptyTestEventListener
{
  public:
    void OnTestProgramStart(const testing::UnitTest& /*unused*/) override
    {
        std::thread([&watched = m_watched] { watch(watched); }).detach();
    }

    void OnTestStart(const testing::TestInfo& test) override
    {
        const std::lock_guard<std::mutex> lock(m_watched.mutex);
        m_watched.test = std::string(test.test_suite_name()) + "." + test.name();
        m_watched.deadline = std::chrono::steady_clock::now() + ctestLimit - margin;
        m_watched.changed.notify_one();
    }

    void OnTestEnd(const testing::TestInfo& /*unused*/) override
    {
        const std::lock_guard<std::mutex> lock(m_watched.mutex);
        m_watched.test.clear();
        m_watched.changed.notify_one();
    }

  private:
    Watched& m_watched = *new Watched; // NOLINT(cppcoreguidelines-owning-memory): never destroyed, as above
};
} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // GoogleTest owns its listeners and deletes them.
    testing::UnitTest::GetInstance()->listeners().Append(new Watch); // NOLINT(cppcoreguidelines-owning-memory)
    return RUN_ALL_TESTS();
}
