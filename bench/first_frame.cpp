// How long a user waits: from starting the program to its first frame on
// screen, in a private Xvfb server. With several programs the runs take turns,
// so that all of them meet the same machine.
//
//     first_frame [RUNS [PROGRAM ...]]

#include "round_trip.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace
{
std::optional<double> timeFirstFrame(const std::string& program)
{
    using namespace harness;

    const Xvfb server(1280, 1024);
    const auto start = std::chrono::steady_clock::now();
    RoundTrip run({program}, server);
    if (!run.shown())
        return std::nullopt;
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    run.press(XK_Escape);
    return elapsed.count();
}
} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::vector<std::string> programs(argv + std::min(argc, 2), argv + argc);
    if (programs.empty())
        programs.emplace_back(OSVINKE_EXECUTABLE);

    std::vector<std::vector<double>> times(programs.size());
    for (int run = 0; run < runs; ++run)
        for (std::size_t p = 0; p < programs.size(); ++p)
        {
            const std::optional<double> elapsed = timeFirstFrame(programs[p]);
            if (!elapsed)
            {
                std::fprintf(stderr, "first_frame: no frame from %s\n", programs[p].c_str());
                return 1;
            }
            times[p].push_back(*elapsed);
        }

    for (std::size_t p = 0; p < programs.size(); ++p)
    {
        std::sort(times[p].begin(), times[p].end());
        std::printf("%s: median %.1f ms to the first frame (fastest %.1f, slowest %.1f, %d runs)\n",
                    programs[p].c_str(), times[p][times[p].size() / 2], times[p].front(), times[p].back(), runs);
    }
    return 0;
}
