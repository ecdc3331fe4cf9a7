// Building the window's figure, beside references measured in the same run:
// the step-by-step evaluation that appends each vertex on its own; the floor,
// which only allocates the finished list's bytes and writes them once; and the
// bare resize of an sf::VertexArray to the finished size.

#include "step_by_step_pentagon_figure.hpp"
#include "osvinke_facts.hpp"
#include "pentagon_figure.hpp"
#include "window_figure.hpp"

#include <SFML/Graphics/Vertex.hpp>
#include <SFML/Graphics/VertexArray.hpp>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace
{
constexpr std::size_t rootVertexCount = facts::figureVertexCount;
constexpr std::size_t rootBytes = rootVertexCount * sizeof(sf::Vertex);

// Bytes held through operator new, and the most held at once since the last reset.
std::atomic<std::size_t> heldBytes{0};
std::atomic<std::size_t> peakBytes{0};

void resetPeak()
{
    peakBytes = heldBytes.load();
}
} // namespace

// All three out of line: inlined into a caller, the malloc() and free() within
// look to GCC like the wrong way to pair with that caller's new and delete.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    const std::size_t held = heldBytes += malloc_usable_size(p);
    std::size_t peak = peakBytes.load();
    while (held > peak && !peakBytes.compare_exchange_weak(peak, held))
    {
    }
    return p;
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    if (p == nullptr)
        return;
    heldBytes -= malloc_usable_size(p);
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

namespace
{
template <void (*build)(int, sf::VertexArray&, float, float, float, float)>
void buildRootFigure(benchmark::State& state)
{
    std::size_t peakAdded = 0;
    for (auto _ : state)
    {
        const std::size_t before = heldBytes;
        resetPeak();
        sf::VertexArray vertices(sf::PrimitiveType::Lines);
        build(windowFigure::depth, vertices, windowFigure::centreX, windowFigure::centreY, windowFigure::size,
              windowFigure::angle);
        benchmark::DoNotOptimize(&vertices[0]);
        benchmark::ClobberMemory();
        peakAdded = std::max(peakAdded, peakBytes - before);
        if (vertices.getVertexCount() != rootVertexCount)
            state.SkipWithError("wrong vertex count");
    }
    state.counters["peak_added_bytes"] = static_cast<double>(peakAdded);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(rootBytes));
}

void BM_Generator(benchmark::State& state) // NOLINT(readability-identifier-naming): Google Benchmark's BM_ names
{
    buildRootFigure<appendPentagonFigure>(state);
}

void BM_StepByStep(benchmark::State& state) // NOLINT(readability-identifier-naming): Google Benchmark's BM_ names
{
    buildRootFigure<appendPentagonFigureStepByStep>(state);
}

// The least any build of the list could cost: fresh memory of its size, written once.
void BM_Floor(benchmark::State& state) // NOLINT(readability-identifier-naming): Google Benchmark's BM_ names
{
    for (auto _ : state) // NOLINT(clang-analyzer-deadcode.DeadStores): Google Benchmark's loop variable, unused
    {
        const std::unique_ptr<unsigned char[]> bytes(new unsigned char[rootBytes]);
        std::memset(bytes.get(), 0x5a, rootBytes);
        benchmark::DoNotOptimize(bytes.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(rootBytes));
}

// The least a build through sf::VertexArray's interface can cost: the list
// sized once, each vertex default-constructed by SFML, nothing else written.
void BM_ResizeOnly(benchmark::State& state) // NOLINT(readability-identifier-naming): Google Benchmark's BM_ names
{
    for (auto _ : state) // NOLINT(clang-analyzer-deadcode.DeadStores): Google Benchmark's loop variable, unused
    {
        sf::VertexArray vertices(sf::PrimitiveType::Lines);
        vertices.resize(rootVertexCount);
        benchmark::DoNotOptimize(&vertices[0]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(rootBytes));
}

BENCHMARK(BM_Generator)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepByStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResizeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shows the usual console table and keeps each benchmark's median real time:
// the median aggregate where there are repetitions, the single run otherwise.
class MedianReporter : public benchmark::ConsoleReporter
{
  public:
    MedianReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            const std::string name = run.run_name.function_name;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && run.repetitions <= 1))
            {
                medians[name] = run.GetAdjustedRealTime();
                const auto peak = run.counters.find("peak_added_bytes");
                if (peak != run.counters.end())
                    peaks[name] = peak->second.value;
            }
        }
    }

    std::map<std::string, double> medians;
    std::map<std::string, double> peaks;
};
} // namespace

int main(int argc, char** argv)
{
    // Repetitions give a median; flags given on the command line come later and win.
    std::vector<char*> args{argv[0]};
    std::string repetitions = "--benchmark_repetitions=11";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.push_back(repetitions.data());
    args.push_back(aggregates.data());
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto generator = reporter.medians.find("BM_Generator");
    const auto literal = reporter.medians.find("BM_StepByStep");
    const auto floor = reporter.medians.find("BM_Floor");
    const auto resizeOnly = reporter.medians.find("BM_ResizeOnly");
    for (const auto& [name, time] : reporter.medians)
        std::printf("median %-13s %9.3f ms\n", name.c_str(), time);
    for (const auto& [name, peak] : reporter.peaks)
        std::printf("peak memory added by %s: %.0f bytes, %.4f x the list's %zu bytes\n", name.c_str(), peak,
                    peak / static_cast<double>(rootBytes), rootBytes);
    if (generator != reporter.medians.end() && literal != reporter.medians.end())
        std::printf("generator / step-by-step: %.3f\n", generator->second / literal->second);
    if (generator != reporter.medians.end() && floor != reporter.medians.end())
        std::printf("generator / floor:   %.3f\n", generator->second / floor->second);
    if (resizeOnly != reporter.medians.end() && floor != reporter.medians.end())
        std::printf("resize only / floor: %.3f\n", resizeOnly->second / floor->second);
    return 0;
}
