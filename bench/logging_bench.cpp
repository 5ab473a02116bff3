// Costs of logging: a filtered statement, an admitted console line, the real-time queue's
// try_push against a mutex-and-deque queue at 1 to 8 producers, and the full-queue drop.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>

#include "log_queue.h"
#include "logger.h"

namespace {

void filtered_statement(benchmark::State& state) {
    init_logging();
    main_logger->level = LEVEL_WARN;
    int value = 0;
    for (auto _ : state) {
        LOG_MAIN(LEVEL_DEBUG) << "never built " << value;
        benchmark::DoNotOptimize(value);
        ++value;
    }
}
BENCHMARK(filtered_statement);

void admitted_line_to_dev_null(benchmark::State& state) {
    std::cerr.flush();
    const int saved = dup(STDERR_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDERR_FILENO);
    init_logging();
    main_logger->level = LEVEL_WARN;
    int value = 0;
    for (auto _ : state) {
        LOG_MAIN(LEVEL_WARN) << "Real-time period " << value << " frames";
        ++value;
    }
    std::cerr.flush();
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(null_fd);
}
BENCHMARK(admitted_line_to_dev_null);

LogEntry short_entry() {
    LogEntry entry;
    entry.level = LEVEL_ERROR;
    entry.message = "JACK bad frames";  // fits a string's inline buffer
    return entry;
}

// Producers only, no consumer: each run pushes into a fresh queue that holds every push, so
// each try_push is a real enqueue (the "dropped" counter shows 0) contending with the other
// producers on the enqueue position. The mutex queue grows its deque the same way.
constexpr std::uint32_t pushes_per_thread = 8192;
constexpr std::uint32_t cells_per_run = 8 * pushes_per_thread;

void producer_runs(benchmark::internal::Benchmark* benchmark) {
    benchmark->Iterations(pushes_per_thread)->Repetitions(20)->ReportAggregatesOnly(true);
    benchmark->UseRealTime();
    for (const int threads : {1, 2, 4, 8}) benchmark->Threads(threads);
}

LogQueue* bench_queue = nullptr;

void lock_free_try_push(benchmark::State& state) {
    if (state.thread_index() == 0) {
        bench_queue = new LogQueue;
        bench_queue->resize(cells_per_run);
    }
    for (auto _ : state) {
        LogEntry entry = short_entry();
        bench_queue->try_push(entry);
    }
    if (state.thread_index() == 0) {
        state.counters["dropped"] = static_cast<double>(bench_queue->dropped.load());
        delete bench_queue;
    }
}
BENCHMARK(lock_free_try_push)->Apply(producer_runs);

struct LockedDeque {
    std::mutex mutex;
    std::deque<LogEntry> entries;
};
LockedDeque* bench_deque = nullptr;

void mutex_deque_push(benchmark::State& state) {
    if (state.thread_index() == 0) bench_deque = new LockedDeque;
    for (auto _ : state) {
        LogEntry entry = short_entry();
        std::lock_guard<std::mutex> lock(bench_deque->mutex);
        bench_deque->entries.push_back(std::move(entry));
    }
    if (state.thread_index() == 0) delete bench_deque;
}
BENCHMARK(mutex_deque_push)->Apply(producer_runs);

void full_queue_drop(benchmark::State& state) {
    LogQueue queue;
    queue.resize(1024);
    for (int i = 0; i < 1024; ++i) {
        LogEntry entry = short_entry();
        queue.try_push(entry);
    }
    LogEntry entry = short_entry();
    for (auto _ : state) queue.try_push(entry);
    state.counters["dropped"] = static_cast<double>(queue.dropped.load());
}
BENCHMARK(full_queue_drop);

}  // namespace

BENCHMARK_MAIN();
