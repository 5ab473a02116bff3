// The FIFO of one channel between PipeWire's periods and the engine's chunks.
#pragma once

#include <cstddef>
#include <vector>

// Contiguous samples, appended at the end and removed from the front; data() addresses them all
// as one block, so the engine can read and write inside. Every step is one block operation
// (memcpy, memmove or memset). Removing only moves the front; the samples left move back to the
// start of the storage when an append needs the room, and nothing moves when the FIFO runs empty.
// Real-time safe while the storage suffices: takes no lock and allocates nothing. Only an append
// beyond the capacity given at construction allocates.
class SampleFifo {
public:
    SampleFifo() = default;
    // Storage for `capacity` samples, holding `zeros` zero samples.
    SampleFifo(std::size_t capacity, std::size_t zeros);

    std::size_t size() const noexcept { return end_ - begin_; }
    float* data() noexcept { return storage_.data() + begin_; }
    const float* data() const noexcept { return storage_.data() + begin_; }

    // Appends `count` samples from `samples`, or zeros when it is null.
    void append(const float* samples, std::size_t count);
    // Appends `count` zero samples and returns the first of them.
    float* grow(std::size_t count);
    // Copies the first `count` samples (at most size()) to `to` unless it is null, then removes
    // them.
    void pop_front(float* to, std::size_t count) noexcept;
    // Removes the first `count` samples, at most size().
    void remove_front(std::size_t count) noexcept;

private:
    // Room for `count` more samples after the last; returns where they go.
    float* make_room(std::size_t count);

    std::vector<float> storage_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};
