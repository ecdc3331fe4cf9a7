// The main of the tests that start programs: GoogleTest's, with a watch on
// each test's time. ctest ends a test that outlasts its limit without a word
// about what it was waiting for; a little before that limit, the watch says
// what the test and the programs it started are doing, ends them, removes
// the harness's temporary files and fails. Interrupted (SIGINT, SIGTERM,
// SIGHUP), it ends them and removes those files too: the programs it started
// are in process groups of their own, which a terminal's Ctrl-C never reaches.

#include "process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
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

// Ends every program the tests started and removes the harness's files:
// first the files, which stay where this program is killed while its
// programs end, then again those made meanwhile.
void endWhatTheTestsStarted()
{
    harness::removeTemporaries();
    harness::endProcessesStartedHere();
    harness::removeTemporaries();
}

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
    endWhatTheTestsStarted();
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

// A signal that ends the program is handed to a thread of its own, which
// may do what a handler may not: end what the tests started, then end the
// program by the same signal, as ctest and the caller expect.
int interruptions[2] = {-1, -1};
// Once set, the tests' own end is not the program's: ending their programs
// ends the tests that wait for them, which must not then end it with 0.
std::atomic<int> interruptedBy{0};
void noteInterruption(int signal)
{
    const auto number = static_cast<unsigned char>(signal);
    if (write(interruptions[1], &number, 1) < 0)
    {
        // Nothing more can be done in a handler.
    }
}

void endOnInterruption()
{
    if (pipe(interruptions) != 0)
        return;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, noteInterruption);
    std::thread([] {
        unsigned char number = 0;
        while (read(interruptions[0], &number, 1) != 1)
            continue;
        interruptedBy = number;
        // Whoever reads the output may have gone with the same signal (ctest
        // does): a write must not end the program before it has cleaned up.
        std::signal(SIGPIPE, SIG_IGN);
        endWhatTheTestsStarted();
        const std::string said =
            std::string("interrupted by signal ") + std::to_string(number) + ": ended the programs the tests started\n";
        std::fwrite(said.data(), 1, said.size(), stderr);
        std::fflush(nullptr);
        std::signal(number, SIG_DFL);
        std::raise(number);
        std::_Exit(128 + number);
    }).detach();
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
    endOnInterruption();
    // GoogleTest owns its listeners and deletes them.
    testing::UnitTest::GetInstance()->listeners().Append(new Watch); // NOLINT(cppcoreguidelines-owning-memory)
    const int status = RUN_ALL_TESTS();
    while (interruptedBy != 0)
        pause();
    return status;
}
