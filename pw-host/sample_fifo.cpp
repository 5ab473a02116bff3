/*
 * Holds the parts of SampleFifo that move or allocate; reset keeps storage that is larger than a
 * set-up needs, so it allocates only when a set-up needs more than the FIFO has ever had.
 */
#include "sample_fifo.h"

SampleFifo::SampleFifo(std::size_t capacity, std::size_t zeros)
    : storage_(capacity < zeros ? zeros : capacity), end_(zeros) {}

void SampleFifo::reset(std::size_t capacity, std::size_t zeros) {
    const std::size_t needed = capacity < zeros ? zeros : capacity;
    if (storage_.size() < needed) {
        storage_.resize(needed);
    }
    std::memset(storage_.data(), 0, zeros * sizeof(float));  // all bits zero is 0.0f
    begin_ = 0;
    end_ = zeros;
}

void SampleFifo::make_room(std::size_t count) {
    if (begin_ > 0) {
        const std::size_t kept = size();
        // Moving the samples to the front can avoid the resize: with 10 samples held at 90..100 of
        // 100, appending 20 fits after the move.
        std::memmove(storage_.data(), data(), kept * sizeof(float));
        begin_ = 0;
        end_ = kept;
    }
    if (end_ + count > storage_.size()) {
        storage_.resize(end_ + count);
    }
}
