// SampleFifo against a plain model: whatever mix of appends, growths and removals, data() shows
// the samples in order as one block, and within its capacity it never allocates.
#include "sample_fifo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <random>
#include <vector>

#include "allocation_counter.h"

namespace {

// The FIFO and the model it must match, driven by the same random steps.
class FifoModel {
public:
    FifoModel(std::size_t capacity, std::size_t zeros, unsigned seed)
        : fifo(capacity, zeros), model(zeros, 0.0f), random(seed) {}

    // One random step that keeps the FIFO within `limit` samples.
    void step(std::size_t limit) {
        const std::size_t room = limit - model.size();
        switch (random() % 5) {
            case 0: {  // samples
                const std::size_t count = pick(room);
                std::vector<float> samples(count);
                for (float& sample : samples) sample = next_value++;
                counted([&] { fifo.append(samples.data(), count); });
                model.insert(model.end(), samples.begin(), samples.end());
                break;
            }
            case 1: {  // silence
                const std::size_t count = pick(room);
                counted([&] { fifo.append(nullptr, count); });
                model.insert(model.end(), count, 0.0f);
                break;
            }
            case 2: {  // zeros the caller then writes over
                const std::size_t count = pick(room);
                float* added = nullptr;
                counted([&] { added = fifo.grow(count); });
                for (std::size_t i = 0; i < count; ++i) {
                    EXPECT_EQ(added[i], 0.0f);
                    added[i] = next_value++;
                    model.push_back(added[i]);
                }
                break;
            }
            case 3: {  // copied out
                const std::size_t count = pick(model.size());
                std::vector<float> out(count + 1, -1.0f);
                counted([&] { fifo.pop_front(out.data(), count); });
                for (std::size_t i = 0; i < count; ++i) {
                    EXPECT_EQ(out[i], model.front());
                    model.pop_front();
                }
                EXPECT_EQ(out[count], -1.0f);  // not a sample more
                break;
            }
            default: {  // dropped
                const std::size_t count = pick(model.size());
                const bool copy = random() % 2;
                counted([&] { copy ? fifo.pop_front(nullptr, count) : fifo.remove_front(count); });
                model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(count));
            }
        }
    }

    bool matches() const {
        return fifo.size() == model.size() && std::equal(model.begin(), model.end(), fifo.data());
    }

    SampleFifo fifo;
    std::size_t fifo_allocations = 0;  // made inside the FIFO's own calls

private:
    template <typename Call>
    void counted(Call call) {
        test_support::AllocationCounter allocations;
        call();
        fifo_allocations += allocations.count();
    }

    std::size_t pick(std::size_t most) { return most == 0 ? 0 : random() % (most + 1); }

    std::deque<float> model;
    std::mt19937 random;
    float next_value = 1.0f;
};

TEST(SampleFifoTest, WithinItsCapacityItKeepsTheSamplesInOrderAndNeverAllocates) {
    for (unsigned seed = 0; seed < 50; ++seed) {
        const std::size_t capacity = 1 + seed * 37 % 300;
        FifoModel run(capacity, seed % 2 ? capacity / 2 : 0, seed);
        for (int i = 0; i < 400; ++i) {
            run.step(capacity);
            ASSERT_TRUE(run.matches()) << "seed " << seed << " step " << i;
        }
        EXPECT_EQ(run.fifo_allocations, 0u) << "seed " << seed;
    }
}

TEST(SampleFifoTest, BeyondItsCapacityItGrowsAndKeepsTheSamples) {
    for (unsigned seed = 0; seed < 20; ++seed) {
        FifoModel run(16, 8, seed);
        for (int i = 0; i < 200; ++i) {
            run.step(16 + (std::size_t{seed} + 1) * 10);
            ASSERT_TRUE(run.matches()) << "seed " << seed << " step " << i;
        }
        EXPECT_GT(run.fifo_allocations, 0u) << "seed " << seed;
    }
}

// Asked for more than it holds, it gives and removes what it holds; the rest is silence.
TEST(SampleFifoTest, NeverGivesOrRemovesMoreThanItHolds) {
    SampleFifo fifo(8, 0);
    const float samples[3] = {1.0f, 2.0f, 3.0f};
    fifo.append(samples, 3);
    std::vector<float> out(6, -1.0f);
    fifo.pop_front(out.data(), 5);
    EXPECT_EQ(out, (std::vector<float>{1.0f, 2.0f, 3.0f, 0.0f, 0.0f, -1.0f}));
    EXPECT_EQ(fifo.size(), 0u);

    fifo.append(samples, 3);
    fifo.remove_front(1);
    fifo.remove_front(7);
    EXPECT_EQ(fifo.size(), 0u);
    fifo.pop_front(nullptr, 4);
    EXPECT_EQ(fifo.size(), 0u);

    // Still whole: appends go on from an empty FIFO.
    fifo.append(samples, 3);
    fifo.grow(6);
    EXPECT_EQ(fifo.size(), 9u);
    EXPECT_EQ(fifo.data()[0], 1.0f);
}

TEST(SampleFifoTest, ResetHoldsTheZerosAndKeepsTheStorage) {
    SampleFifo fifo(64, 0);
    const std::vector<float> samples(40, 5.0f);
    fifo.append(samples.data(), 40);
    fifo.remove_front(10);
    {
        test_support::AllocationCounter allocations;
        fifo.reset(64, 16);
        EXPECT_EQ(allocations.count(), 0u);
    }
    EXPECT_EQ(fifo.size(), 16u);
    EXPECT_EQ(std::vector<float>(fifo.data(), fifo.data() + 16), std::vector<float>(16, 0.0f));
    fifo.reset(100, 128);  // more than it had: grows once
    EXPECT_EQ(fifo.size(), 128u);
    EXPECT_EQ(std::count(fifo.data(), fifo.data() + 128, 0.0f), 128);
    test_support::AllocationCounter allocations;
    fifo.reset(32, 0);
    fifo.append(samples.data(), 40);
    EXPECT_EQ(allocations.count(), 0u);
}

}  // namespace
