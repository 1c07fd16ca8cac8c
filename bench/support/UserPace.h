// Steps at a user's pace with the whole process on one processor: the CPU of each step counts
// everything the process did meanwhile, so background work a step leaves behind (the compression
// of an undo step) is paid where it falls.
#pragma once

#include <benchmark/benchmark.h>

#include <sched.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace benchimg {

// Every thread of the process on the processor the caller runs on, while the object lives; each
// thread's own set comes back afterwards. Worker threads already running are pinned too.
class PinnedToOneCpu {
public:
    PinnedToOneCpu() {
        const int cpu = sched_getcpu();
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu < 0 ? 0 : cpu, &one);
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
            const pid_t tid = static_cast<pid_t>(std::stoi(e.path().filename().string()));
            cpu_set_t old;
            if (sched_getaffinity(tid, sizeof old, &old) != 0) continue;
            fOld.push_back({tid, old});
            sched_setaffinity(tid, sizeof one, &one);
        }
    }
    ~PinnedToOneCpu() {
        for (const auto& t : fOld) sched_setaffinity(t.tid, sizeof t.set, &t.set);
    }
    PinnedToOneCpu(const PinnedToOneCpu&) = delete;
    PinnedToOneCpu& operator=(const PinnedToOneCpu&) = delete;

private:
    struct Saved {
        pid_t tid;
        cpu_set_t set;
    };
    std::vector<Saved> fOld;
};

inline double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs step() once every `pace` (or right after the previous one when it takes longer), the
// process pinned to one processor: `warmup` steps first, reported as cpu_ms_first_steps, then one
// per iteration, reported as cpu_ms_per_step. The step's own background work is paid inside the
// pace that follows it; after the last one a quiet while lets it finish (an idle process spends
// no CPU, so the wait adds nothing else). prepare() runs before each step, outside the figures
// (the pace leaves the step's background work time to finish first).
template <typename Step, typename Prepare>
void StepsAtUserPace(benchmark::State& state, int warmup, std::chrono::milliseconds pace, Step&& step,
                     Prepare&& prepare) {
    PinnedToOneCpu pinned;
    auto paced = [&] {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        const double c0 = ProcessCpuSeconds();
        step();
        std::this_thread::sleep_until(start + pace);
        return ProcessCpuSeconds() - c0;
    };
    double first = 0;
    for (int i = 0; i < warmup; ++i) first += paced();
    double cpu = 0;
    for (auto _ : state) cpu += paced();
    const double c0 = ProcessCpuSeconds();
    std::this_thread::sleep_for(5 * pace);
    cpu += ProcessCpuSeconds() - c0;
    state.counters["cpu_ms_per_step"] = cpu * 1e3 / static_cast<double>(state.iterations());
    if (warmup > 0) state.counters["cpu_ms_first_steps"] = first * 1e3 / warmup;
}

template <typename Step>
void StepsAtUserPace(benchmark::State& state, int warmup, std::chrono::milliseconds pace, Step&& step) {
    StepsAtUserPace(state, warmup, pace, std::forward<Step>(step), [] {});
}

} // namespace benchimg
