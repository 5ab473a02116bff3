#include "sample_fifo.h"

#include <cstring>

SampleFifo::SampleFifo(std::size_t capacity, std::size_t zeros)
    : storage_(capacity < zeros ? zeros : capacity), end_(zeros) {}

void SampleFifo::append(const float* samples, std::size_t count) {
    float* to = make_room(count);
    if (samples != nullptr) {
        std::memcpy(to, samples, count * sizeof(float));
    } else {
        std::memset(to, 0, count * sizeof(float));  // all bits zero is 0.0f
    }
    end_ += count;
}

float* SampleFifo::grow(std::size_t count) {
    float* to = make_room(count);
    std::memset(to, 0, count * sizeof(float));
    end_ += count;
    return to;
}

void SampleFifo::pop_front(float* to, std::size_t count) noexcept {
    if (to != nullptr) {
        std::memcpy(to, data(), count * sizeof(float));
    }
    remove_front(count);
}

void SampleFifo::remove_front(std::size_t count) noexcept {
    begin_ += count;
    if (begin_ == end_) {
        begin_ = end_ = 0;
    }
}

float* SampleFifo::make_room(std::size_t count) {
    if (end_ + count > storage_.size() && begin_ > 0) {
        const std::size_t kept = size();
        std::memmove(storage_.data(), data(), kept * sizeof(float));
        begin_ = 0;
        end_ = kept;
    }
    if (end_ + count > storage_.size()) {
        storage_.resize(end_ + count);
    }
    return storage_.data() + end_;
}
