#include "log_queue.h"

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "log_queue_consumer.h"
#include "logger.h"

QueueSink queue_sink;
LogQueue* log_queue = nullptr;
bool log_queue_ready = false;

namespace {

constexpr std::uint32_t largest_capacity = std::uint32_t{1} << 23;

std::uint32_t capacity_for(std::uint32_t requested) {
    std::uint32_t capacity = 2;
    while (capacity < requested) capacity <<= 1;
    return capacity;
}

// Signed distance between a cell's sequence and the position it is compared with; stays right
// across the wrap of the 32-bit counters.
std::int32_t distance(std::uint32_t sequence, std::uint32_t position) {
    return static_cast<std::int32_t>(sequence - position);
}

// Array new would store the element count in front of the cells, and GCC's 32-bit ARM ABI gives
// that count 8 bytes whatever the type's alignment: every cell would start 8 bytes into a cache
// line. So the cells are built in aligned raw storage and destroyed by hand.
constexpr std::align_val_t cell_alignment{alignof(LogQueueCell)};
static_assert(std::is_nothrow_default_constructible_v<LogQueueCell>,
              "building the cells cannot fail half-way");

LogQueueCell* allocate_cells(std::uint32_t count) {
    void* storage = ::operator new (std::size_t{count} * sizeof(LogQueueCell), cell_alignment);
    LogQueueCell* cells = static_cast<LogQueueCell*>(storage);
    std::uninitialized_value_construct_n(cells, count);
    return cells;
}

// Last cell first, then the storage.
void release_cells(LogQueueCell* cells, std::uint32_t count) {
    if (cells == nullptr) return;
    for (std::uint32_t i = count; i > 0; --i) cells[i - 1].~LogQueueCell();
    ::operator delete(cells, cell_alignment);
}

void print_on_console(LogLevel level, const std::string& line) {
    console_sink().write_line(level, line);
}

}  // namespace

LogQueue::~LogQueue() { release_cells(cells, capacity); }

void LogQueue::resize(std::uint32_t requested) {
    if (requested > largest_capacity) throw std::bad_alloc();
    const std::uint32_t new_capacity = capacity_for(requested);
    release_cells(std::exchange(cells, allocate_cells(new_capacity)), capacity);
    capacity = new_capacity;
    mask = new_capacity - 1;
    for (std::uint32_t i = 0; i < new_capacity; ++i) {
        cells[i].sequence.store(i, std::memory_order_relaxed);
    }
    enqueue_pos.store(0, std::memory_order_relaxed);
    dequeue_pos.store(0, std::memory_order_relaxed);
    dropped.store(0, std::memory_order_relaxed);
}

void LogQueue::try_push(LogEntry& entry) noexcept {
    std::uint32_t pos = enqueue_pos.load(std::memory_order_relaxed);
    for (;;) {
        LogQueueCell& cell = cells[pos & mask];
        const std::int32_t dif = distance(cell.sequence.load(std::memory_order_acquire), pos);
        if (dif == 0) {
            if (enqueue_pos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                LogEntry& slot = cell.entry;
                slot.time = entry.time;
                slot.level = entry.level;
                slot.thread_id = entry.thread_id;
                slot.line = entry.line;
                slot.file = entry.file;
                slot.function_name.swap(entry.function_name);
                slot.message.swap(entry.message);
                cell.sequence.store(pos + 1, std::memory_order_release);
                return;
            }
            // pos now holds the position another producer left behind.
        } else if (dif < 0) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        } else {
            pos = enqueue_pos.load(std::memory_order_relaxed);
        }
    }
}

bool LogQueue::try_pop(LogEntry& entry) noexcept {
    std::uint32_t pos = dequeue_pos.load(std::memory_order_relaxed);
    for (;;) {
        LogQueueCell& cell = cells[pos & mask];
        const std::int32_t dif = distance(cell.sequence.load(std::memory_order_acquire), pos + 1);
        if (dif == 0) {
            if (dequeue_pos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                LogEntry& slot = cell.entry;
                entry.time = slot.time;
                entry.level = slot.level;
                entry.thread_id = slot.thread_id;
                entry.line = slot.line;
                entry.file = slot.file;
                entry.function_name = std::exchange(slot.function_name, std::string());
                entry.message = std::exchange(slot.message, std::string());
                cell.sequence.store(pos + capacity, std::memory_order_release);
                return true;
            }
        } else if (dif < 0) {
            return false;
        } else {
            pos = dequeue_pos.load(std::memory_order_relaxed);
        }
    }
}

void QueueSink::write(LogRecord& record) {
    if (!log_queue_ready) return;
    LogEntry entry;
    entry.time = *record.time();
    entry.level = record.level();
    entry.thread_id = record.thread_id();
    entry.line = record.line();
    entry.file = record.file();
    entry.function_name = record.function();
    entry.message = record.message();
    log_queue->try_push(entry);
}

void init_rt_logging() {
    if (log_queue_ready) return;
    // The consumer prints through the console sink, so that sink must outlive the queue.
    console_sink();
    static RtLogger logger(main_logger != nullptr ? main_logger->level : LEVEL_WARN);
    logger.sinks.clear();
    logger.sinks.push_back(&queue_sink);

    static LogQueue queue;
    log_queue = &queue;
    queue.resize(1024);
    log_queue_ready = true;

    // Built after the queue, so released before it: stops and drains first.
    static LogQueueConsumer consumer(queue, print_on_console);
    if (!consumer.start_error().empty()) {
        LOG_MAIN(LEVEL_ERROR) << "Real-time log thread cannot start (" << consumer.start_error()
                              << "); real-time log lines are printed at exit";
    }
}
