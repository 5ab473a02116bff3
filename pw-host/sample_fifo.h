// The FIFO of one channel between PipeWire's periods and the engine's chunks.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

// Contiguous samples, appended at the end and removed from the front; data() addresses them all
// as one block, so the engine can read and write inside. Every step is one block operation
// (memcpy, memmove or memset). Removing only moves the front; the samples left move back to the
// start of the storage when an append needs the room, and nothing moves when the FIFO runs empty.
// It never copies out or removes more than it holds: a request for more takes what there is,
// and what is missing is silence where samples are copied out.
// Real-time safe while the storage suffices: takes no lock and allocates nothing. Only append,
// grow or reset beyond the storage it has allocates (the storage then stays that large). The
// steps are inline: at small periods the calls would cost as much as the copies.
class SampleFifo {
public:
    // Storage for `capacity` samples, holding `zeros` zero samples.
    SampleFifo(std::size_t capacity, std::size_t zeros);

    // As if made anew with these arguments, but keeping the storage it has; allocates only when
    // that is less than `capacity` (or `zeros`).
    void reset(std::size_t capacity, std::size_t zeros);

    std::size_t size() const noexcept { return end_ - begin_; }
    float* data() noexcept { return storage_.data() + begin_; }
    const float* data() const noexcept { return storage_.data() + begin_; }

    // Appends `count` samples from `samples`, or zeros when it is null.
    void append(const float* samples, std::size_t count) {
        float* to = room_for(count);
        if (samples != nullptr) {
            std::memcpy(to, samples, count * sizeof(float));
        } else {
            std::memset(to, 0, count * sizeof(float));  // all bits zero is 0.0f
        }
        end_ += count;
    }

    // Appends `count` zero samples and returns the first of them.
    float* grow(std::size_t count) {
        float* to = room_for(count);
        std::memset(to, 0, count * sizeof(float));
        end_ += count;
        return to;
    }

    // Copies the first `count` samples to `to` unless it is null, then removes them. When it
    // holds fewer, it copies and removes those it holds and writes zeros for the rest.
    void pop_front(float* to, std::size_t count) noexcept {
        const std::size_t held = size();
        if (count > held) [[unlikely]] {
            if (to != nullptr) {
                std::memset(to + held, 0, (count - held) * sizeof(float));  // 0.0f
            }
            count = held;
        }
        if (to != nullptr) {
            std::memcpy(to, data(), count * sizeof(float));
        }
        drop_front(count);
    }

    // Removes the first `count` samples, or all it holds when that is fewer.
    void remove_front(std::size_t count) noexcept {
        const std::size_t held = size();
        drop_front(count < held ? count : held);
    }

private:
    // Removes the first `count` samples, at most size().
    void drop_front(std::size_t count) noexcept {
        begin_ += count;
        if (begin_ == end_) {
            begin_ = end_ = 0;
        }
    }
    // Where `count` more samples go after the last.
    float* room_for(std::size_t count) {
        if (end_ + count > storage_.size()) {
            make_room(count);
        }
        return storage_.data() + end_;
    }
    // Moves the samples to the start of the storage, and grows it when that is not enough.
    void make_room(std::size_t count);

    std::vector<float> storage_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};
