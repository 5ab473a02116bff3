// A model test of on_process: thousands of periods driven at random from fixed seeds, and after
// every period every sample of the four port buffers' memory compared with a reference.
//
// The reference (the oracle) knows nothing of FIFOs or roads. It knows what the stream must be:
//  - After each set-up with a chunk of s frames, a channel's output is s zeros followed by the
//    engine's output stream for the channel's input from the set-up on. A set-up is an instance
//    that the factory built (its process and a positive chunk), or a chunk that the engine
//    changed under a running process (the FIFOs are set up anew for it: what waited is dropped).
//  - The engine's output for chunk i of a set-up is the fake engine's processing of that chunk of
//    input: each sample plus the number of successful processing calls the process has made so
//    far, this one included. When that call fails, the chunk's output is silence.
//  - The engine is called once per chunk, in order, in the period in which the chunk's last input
//    sample comes: the call for chunk i of a set-up is the i-th processing call from the set-up
//    on. (That is how the oracle knows which call failed; the number of calls per period is
//    checked too.)
//  - Without an instance (no factory call passed yet, the last one failed, or the engine's chunk
//    became 0) each input goes to its output unchanged.
//  - A missing input is silence. A missing output is never written: its memory keeps a sentinel.
//    FL's output is written before FR's, so where two outputs share memory, FR's samples stay.
//    Nothing else in the four port memories changes.
//
// What each seed drives (Rng below; each seed takes about a thousand periods):
//  - runs of 1 to 12 periods of one size, the first runs at 1, 31, 33, 100, 257 and 1000, then
//    random sizes from 0 to 4096, among them many multiples of the chunk the instance will have;
//  - factory calls that fail in each way a factory can (empty result, an engine that gives no
//    parameter set so that make_instance throws, an engine that gives no process, an instance
//    without a process, a chunk of 0);
//  - engines whose chunk (1 to 3000) is not the one the factory asked for;
//  - chunks that change under a running process (to 1 to 3000, to a divisor of the period, or
//    to 0);
//  - runs in which every processing call fails, or about one in eight;
//  - missing inputs and outputs, outputs on their own input's memory, FR's output over FL's
//    input, and outputs over each other's memory.
//
// Only an output over the other channel's input is left out, where that input is read after the
// output is written: pass-through copies channel by channel, so FL's output over FR's input
// changes the FR input it then copies. No other layout depends on the order of reads and writes.
//
// The factory is the real one (make_instance, with no ports), wrapped so that it can fail and so
// that the oracle follows the calls that really happen: a failed factory may be retried at once
// when the period size changes, and for the same size only after some time on the position's
// clock (clock.nsec here advances by each period's length at 48 kHz). The oracle assumes no
// particular retry policy; it only requires at most one factory call per period, with that
// period's size.
#include <gtest/gtest.h>
#include <spa/node/io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine_api.h"
#include "fake_dsp_port.h"
#include "fake_engine.h"
#include "filter_data.h"
#include "instance_factory.h"
#include "log_capture.h"
#include "process_callback.h"

namespace {

using test_support::FakeDspPort;

constexpr std::uint32_t max_period = 4096;
constexpr std::uint32_t max_offset = 512;  // of an output that lies inside another buffer
constexpr std::size_t port_samples = max_period + max_offset;
constexpr std::uint32_t max_forced_chunk = 3000;
constexpr std::uint32_t periods_per_seed = 1000;
constexpr float sentinel = 0.25f;  // never a stream sample: those are whole numbers
constexpr std::uint64_t sample_rate = 48000;

// std::mt19937's sequence is fixed by the standard. Every draw below uses only its raw output and
// %, so the runs are the same with every standard library and on every target (the small bias of
// % does not matter here).
class Rng {
public:
    explicit Rng(std::uint32_t seed) : engine_(seed) {}
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : engine_() % n; }
    std::uint32_t between(std::uint32_t lo, std::uint32_t hi) { return lo + below(hi - lo + 1); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }

private:
    std::mt19937 engine_;
};

// SplitMix64's finaliser: which processing calls fail in a run of sparse failures.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

enum class Failures { none, sparse, all };

// The input of each channel: whole numbers, different on each channel and from sample to sample.
float signal(int ch, std::uint64_t k) {
    const auto value = static_cast<float>(k % 1000003 + 1);
    return ch == 0 ? value : -value;
}

// The four port buffers' memory.
enum Memory { in_fl, in_fr, out_fl, out_fr, memory_count };
const char* const memory_names[memory_count] = {"FL input", "FR input", "FL output", "FR output"};

// Where a port's buffer lies this period: in one of the four memories at an offset, or nowhere.
struct Place {
    int memory = -1;  // -1: the port gives no buffer
    std::uint32_t offset = 0;
    bool present() const { return memory >= 0; }
};

// What happens from one set-up on.
struct Segment {
    std::uint32_t chunk = 0;
    std::uint64_t first_call = 0;      // index of its first processing call (as the engine counts)
    std::vector<float> input[2];       // every input sample since the set-up
    std::vector<std::uint64_t> added;  // per chunk: what the engine added; 0: the call failed
    std::uint64_t played = 0;          // output samples given since the set-up
};

struct FactoryCall {
    std::uint32_t frames;
    ProcessHandle process = nullptr;  // of the result, when it has one
    std::uint32_t chunk = 0;          // the engine's chunk for that process
};

// How often each case came up, so that a change of the drive cannot quietly leave one out.
struct Coverage {
    std::uint64_t in_place_periods = 0;
    std::uint64_t fifo_periods = 0;  // with at least one engine call
    std::uint64_t pass_through_periods = 0;
    std::uint64_t failed_calls_in_place = 0;
    std::uint64_t failed_calls_fifo = 0;
    std::uint64_t factory_calls = 0;
    std::uint64_t factory_failures = 0;
    std::uint64_t forced_chunks = 0;  // instances whose engine was told to take another chunk
    std::uint64_t chunk_changes = 0;  // seen by the callback under a running process
    std::uint64_t shared_layouts_processed = 0;
    std::uint64_t missing_ports_processed = 0;
    std::uint64_t zero_periods = 0;
};

class ProcessModel {
public:
    explicit ProcessModel(std::uint32_t seed)
        : seed_(seed), plan_(seed), factory_rng_(seed ^ 0x5eed5eedu) {
        fake_engine::reset();
        fake_engine::fail_process_calls(&ProcessModel::decide_failure, this);
        for (int m = 0; m < memory_count; ++m) {
            std::fill(memory(m).begin(), memory(m).end(), sentinel);
            image_[m].assign(port_samples, sentinel);
        }
        data_.in_ports = {&in_[0], &in_[1]};
        data_.out_ports = {&out_[0], &out_[1]};
        data_.factory = [this](std::uint32_t frames) { return factory(frames); };
        factory_calls_.reserve(periods_per_seed + 1);
    }

    ~ProcessModel() {
        data_.instance.reset();  // torn down while the failure hook still points here
        fake_engine::fail_process_calls(nullptr);
        fake_engine::script() = fake_engine::Script{};
    }

    // Runs the seed's periods; stops at the first difference, with a message saying where.
    void run() {
        const std::uint32_t specials[] = {1, 31, 33, 100, 257, 1000};
        std::size_t next_special = 0;
        while (period_number_ < periods_per_seed) {
            plan_run(next_special < std::size(specials) ? specials[next_special++] : 0);
            const std::uint32_t run_length = plan_.between(1, 12);
            for (std::uint32_t p = 0; p < run_length && period_number_ < periods_per_seed; ++p) {
                maybe_change_chunk();
                run_period();
                if (::testing::Test::HasFatalFailure()) return;
                ++period_number_;
            }
        }
    }

    const Coverage& coverage() const { return coverage_; }
    // The chunk changes that the callback must have followed with a WARN line.
    int chunk_warnings_expected() const { return expected_chunk_warnings_; }

private:
    // The period size, the chunk the next instance's engine takes and the failures of the run.
    // `special`, when not 0, is the size.
    void plan_run(std::uint32_t special) {
        // 0: the engine takes the chunk the factory asks for.
        forced_chunk_ = 0;
        if (plan_.chance(40)) {
            forced_chunk_ =
                plan_.chance(20) ? plan_.between(1, 4) : plan_.between(1, max_forced_chunk);
        }
        const std::uint32_t kind = plan_.below(100);
        if (special != 0) {
            period_ = special;
        } else if (kind < 5) {
            period_ = 0;
        } else if (kind < 40) {
            period_ = plan_.between(0, max_period);
        } else if (forced_chunk_ != 0) {  // a whole number of the engine's chunks
            period_ = forced_chunk_ * plan_.between(1, max_period / forced_chunk_);
        } else {  // the factory then picks a chunk that divides the period
            period_ = 32 * plan_.between(1, max_period / 32);
        }
        const std::uint32_t failures = plan_.below(100);
        failures_ = failures < 70   ? Failures::none
                    : failures < 90 ? Failures::sparse
                                    : Failures::all;
    }

    // Under a running process, now and then: an engine that breaks its word that its chunk stays.
    void maybe_change_chunk() {
        if (!segment_ || !plan_.chance(4)) return;
        const std::uint32_t kind = plan_.below(100);
        std::uint32_t chunk;
        if (kind < 5) {
            chunk = 0;
        } else if (kind < 10) {
            chunk = segment_->chunk;  // told again what it already is: no change
        } else if (kind < 50 && period_ > 0) {
            std::uint32_t divisor = plan_.between(1, 8);
            while (period_ % divisor != 0) --divisor;
            chunk = period_ / divisor;
        } else {
            chunk = plan_.between(1, max_forced_chunk);
        }
        fake_engine::change_process_chunk_frames(process_, chunk);
    }

    // Wraps the real factory; each call is recorded with what it gave.
    std::shared_ptr<ProcessInstance> factory(std::uint32_t frames) {
        factory_calls_.push_back(FactoryCall{frames});
        FactoryCall& call = factory_calls_.back();
        auto& script = fake_engine::script();
        script.process_chunk_frames = forced_chunk_;
        std::shared_ptr<ProcessInstance> instance;
        switch (factory_rng_.below(20)) {
            case 0:
                return nullptr;
            case 1: {  // make_instance throws std::bad_alloc
                script.new_parameters_fails = true;
                struct Restore {
                    ~Restore() { fake_engine::script().new_parameters_fails = false; }
                } restore;
                return make_instance(settings_, frames);
            }
            case 2:  // make_instance gives an empty result
                script.init_process_fails = true;
                instance = make_instance(settings_, frames);
                script.init_process_fails = false;
                return instance;
            case 3:
                return std::make_shared<ProcessInstance>();
            case 4:
                script.process_chunk_frames = 0;
                instance = std::make_shared<ProcessInstance>();
                instance->process = orbine_InitProcess3("", instance->parameter_set, 0);
                break;
            default:
                instance = make_instance(settings_, frames);
        }
        if (instance != nullptr && instance->process != nullptr) {
            call.process = instance->process;
            call.chunk = orbine_GetProcessChunkFrames(instance->process);
        }
        return instance;
    }

    bool call_fails(std::uint64_t index) const {
        switch (failures_) {
            case Failures::none:
                return false;
            case Failures::sparse:
                return mix((std::uint64_t{seed_} << 32) ^ index) % 8 == 0;
            case Failures::all:
                return true;
        }
        return false;
    }
    static bool decide_failure(void* context, std::uint64_t index) {
        return static_cast<const ProcessModel*>(context)->call_fails(index);
    }

    std::vector<float>& memory(int m) {
        return m < out_fl ? in_[m].samples : out_[m - out_fl].samples;
    }

    // Where the ports lie this period. Mostly all four apart, as PipeWire gives them.
    void choose_layout() {
        place_in_[0] = Place{in_fl, 0};
        place_in_[1] = Place{in_fr, 0};
        place_out_[0] = Place{out_fl, 0};
        place_out_[1] = Place{out_fr, 0};
        if (plan_.chance(55)) return;
        for (Place& place : place_in_) {
            if (plan_.chance(15)) place = Place{};
        }
        const auto offset = [this] { return plan_.chance(30) ? 0 : plan_.between(1, max_offset); };
        const std::uint32_t fl = plan_.below(100);
        if (fl < 20) {
            place_out_[0] = Place{};
        } else if (fl < 40) {
            place_out_[0] = Place{in_fl, plan_.chance(70) ? 0 : offset()};
        } else if (fl < 60) {
            place_out_[0] = Place{out_fr, offset()};
        }
        const std::uint32_t fr = plan_.below(100);
        if (fr < 15) {
            place_out_[1] = Place{};
        } else if (fr < 30) {
            place_out_[1] = Place{in_fr, plan_.chance(70) ? 0 : offset()};
        } else if (fr < 50) {
            place_out_[1] = Place{in_fl, offset()};
        } else if (fr < 70) {
            place_out_[1] = Place{out_fl, offset()};
        }
    }

    float* address(const Place& place) {
        return place.present() ? memory(place.memory).data() + place.offset : nullptr;
    }

    void set_port(FakeDspPort& port, const Place& place, int own) {
        port.has_buffer = place.present();
        port.shared = place.present() && (place.memory != own || place.offset != 0) ? address(place)
                                                                                    : nullptr;
    }

    bool shared_layout() const {
        return (place_out_[0].present() && place_out_[0].memory != out_fl) ||
               (place_out_[1].present() && place_out_[1].memory != out_fr);
    }
    bool missing_port() const {
        return !place_in_[0].present() || !place_in_[1].present() || !place_out_[0].present() ||
               !place_out_[1].present();
    }

    void start_segment(std::uint32_t chunk, std::uint64_t first_call) {
        segment_ = std::make_unique<Segment>();
        segment_->chunk = chunk;
        segment_->first_call = first_call;
    }

    // What the callback must have done at the start of the period, from the factory calls it
    // made and the engine's chunk.
    void follow_set_up(std::size_t factory_calls_before, std::uint64_t first_call) {
        const std::size_t calls = factory_calls_.size() - factory_calls_before;
        ASSERT_LE(calls, 1u) << where() << ": more than one factory call in a period";
        if (calls == 1) {
            const FactoryCall& call = factory_calls_.back();
            ++coverage_.factory_calls;
            ASSERT_EQ(call.frames, period_) << where() << ": the factory got another size";
            if (call.process != nullptr && call.chunk > 0) {
                process_ = call.process;
                successful_calls_ = 0;
                start_segment(call.chunk, first_call);
                if (forced_chunk_ != 0) ++coverage_.forced_chunks;
            } else {
                process_ = nullptr;
                segment_.reset();
                ++coverage_.factory_failures;
            }
            return;
        }
        if (!segment_) return;
        const std::uint32_t chunk = orbine_GetProcessChunkFrames(process_);
        if (chunk == segment_->chunk) return;
        ++coverage_.chunk_changes;
        if (chunk == 0) {  // as an instance without a usable chunk: "Invalid instance"
            process_ = nullptr;
            segment_.reset();
        } else {
            ++expected_chunk_warnings_;
            start_segment(chunk, first_call);  // the same process: its call count goes on
        }
    }

    // The period's output, per channel, from the inputs `taken`.
    void expected_output(const std::vector<float> (&taken)[2], std::vector<float> (&wanted)[2],
                         std::uint64_t calls_made, bool in_place) {
        if (!segment_) {
            ++coverage_.pass_through_periods;
            ASSERT_EQ(calls_made, 0u) << where() << ": engine calls without an instance";
            for (int ch = 0; ch < 2; ++ch) wanted[ch] = taken[ch];
            return;
        }
        Segment& s = *segment_;
        for (int ch = 0; ch < 2; ++ch) {
            s.input[ch].insert(s.input[ch].end(), taken[ch].begin(), taken[ch].end());
        }
        const std::uint64_t chunks = s.input[0].size() / s.chunk;
        ASSERT_EQ(calls_made, chunks - s.added.size()) << where() << ": engine calls";
        std::uint64_t failed = 0;
        while (s.added.size() < chunks) {
            const bool fails = call_fails(s.first_call + s.added.size());
            failed += fails ? 1 : 0;
            s.added.push_back(fails ? 0 : ++successful_calls_);
        }
        if (calls_made > 0) {
            ++(in_place ? coverage_.in_place_periods : coverage_.fifo_periods);
            (in_place ? coverage_.failed_calls_in_place : coverage_.failed_calls_fifo) += failed;
            if (shared_layout()) ++coverage_.shared_layouts_processed;
            if (missing_port()) ++coverage_.missing_ports_processed;
        }
        for (int ch = 0; ch < 2; ++ch) {
            wanted[ch].assign(period_, 0.0f);
            for (std::uint32_t j = 0; j < period_; ++j) {
                const std::uint64_t k = s.played + j;  // output sample since the set-up
                if (k < s.chunk) continue;
                const std::uint64_t added = s.added[(k - s.chunk) / s.chunk];
                if (added != 0) {
                    wanted[ch][j] = s.input[ch][k - s.chunk] + static_cast<float>(added);
                }
            }
        }
        s.played += period_;
    }

    void run_period() {
        choose_layout();
        set_port(in_[0], place_in_[0], in_fl);
        set_port(in_[1], place_in_[1], in_fr);
        set_port(out_[0], place_out_[0], out_fl);
        set_port(out_[1], place_out_[1], out_fr);
        if (period_ == 0) ++coverage_.zero_periods;

        // A missing output's own memory holds the sentinel; the inputs hold the signal.
        for (int ch = 0; ch < 2; ++ch) {
            if (!place_out_[ch].present()) {
                const int own = out_fl + ch;
                std::fill(memory(own).begin(), memory(own).end(), sentinel);
                std::fill(image_[own].begin(), image_[own].end(), sentinel);
            }
        }
        std::vector<float> taken[2];
        for (int ch = 0; ch < 2; ++ch) {
            taken[ch].assign(period_, 0.0f);
            if (!place_in_[ch].present()) continue;
            float* to = address(place_in_[ch]);
            for (std::uint32_t i = 0; i < period_; ++i) {
                taken[ch][i] = signal(ch, input_position_ + i);
                to[i] = taken[ch][i];
                image_[place_in_[ch].memory][place_in_[ch].offset + i] = taken[ch][i];
            }
        }

        spa_io_position position{};
        position.clock.duration = period_;
        position.clock.rate = SPA_FRACTION(1, sample_rate);
        position.clock.position = frames_played_;
        position.clock.nsec = frames_played_ * 1'000'000'000 / sample_rate;
        const std::size_t factory_calls_before = factory_calls_.size();
        const std::uint64_t first_call = fake_engine::process_call_count();
        on_process(&data_, &position);
        const std::uint64_t calls_made = fake_engine::process_call_count() - first_call;
        // In place, the engine reads the input port's memory itself.
        const float* engine_input = fake_engine::last_process_call().in[0];
        const float* fl_input = memory(in_fl).data();
        const bool in_place =
            calls_made > 0 && engine_input >= fl_input && engine_input < fl_input + port_samples;

        follow_set_up(factory_calls_before, first_call);
        if (::testing::Test::HasFatalFailure()) return;
        road_ = !segment_ ? "pass-through" : in_place ? "in place" : "FIFO";
        std::vector<float> wanted[2];
        expected_output(taken, wanted, calls_made, in_place);
        if (::testing::Test::HasFatalFailure()) return;
        for (int ch = 0; ch < 2; ++ch) {  // FL first: where FR's output lies over it, FR stays
            if (!place_out_[ch].present()) continue;
            std::copy(wanted[ch].begin(), wanted[ch].end(),
                      image_[place_out_[ch].memory].begin() + place_out_[ch].offset);
        }
        compare_memory();
        input_position_ += period_;
        frames_played_ += period_;
    }

    void compare_memory() {
        for (int m = 0; m < memory_count; ++m) {
            const std::vector<float>& actual = memory(m);
            const auto [a, e] = std::mismatch(actual.begin(), actual.end(), image_[m].begin());
            if (a == actual.end()) continue;
            const auto at = static_cast<std::uint32_t>(a - actual.begin());
            std::string ports;
            for (int ch = 0; ch < 2; ++ch) {
                const Place& place = place_out_[ch];
                if (place.memory == m && at >= place.offset && at < place.offset + period_) {
                    ports += std::string(ch == 0 ? " (FL" : " (FR") + " output sample " +
                             std::to_string(at - place.offset) + ")";
                }
            }
            FAIL() << where() << ": " << memory_names[m] << " memory sample " << at << ports
                   << " is " << *a << " instead of " << *e;
        }
    }

    std::string where() const {
        static const char* const failure_names[] = {"none", "sparse", "all"};
        std::string text = "seed " + std::to_string(seed_) + " period #" +
                           std::to_string(period_number_) + " (" + std::to_string(period_) +
                           " frames, " + road_ + " road";
        if (segment_) text += ", chunk " + std::to_string(segment_->chunk);
        text += std::string(", failing calls: ") + failure_names[static_cast<int>(failures_)] +
                ", outputs at";
        for (const Place& place : place_out_) {
            text += place.present() ? std::string(" ") + memory_names[place.memory] + "+" +
                                          std::to_string(place.offset)
                                    : std::string(" none");
        }
        return text + ")";
    }

    const std::uint32_t seed_;
    Rng plan_;
    Rng factory_rng_;  // apart, so that the plan does not depend on how often the factory runs
    std::uint32_t period_ = 0;
    std::uint32_t forced_chunk_ = 0;
    Failures failures_ = Failures::none;
    std::uint32_t period_number_ = 0;
    std::uint64_t input_position_ = 0;
    std::uint64_t frames_played_ = 0;
    const char* road_ = "";

    // The oracle's state.
    ProcessHandle process_ = nullptr;  // of the instance in use; null: none
    std::uint64_t successful_calls_ = 0;
    std::unique_ptr<Segment> segment_;  // null: pass-through
    int expected_chunk_warnings_ = 0;
    Coverage coverage_;
    std::vector<FactoryCall> factory_calls_;

    Place place_in_[2];
    Place place_out_[2];
    std::vector<float> image_[memory_count];  // what each memory must hold

    InstanceSettings settings_;  // no ports: no JSON listener, no web server
    FakeDspPort in_[2]{FakeDspPort(port_samples), FakeDspPort(port_samples)};
    FakeDspPort out_[2]{FakeDspPort(port_samples), FakeDspPort(port_samples)};
    FilterData data_;  // last: its instance is torn down first
};

class ProcessModelTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ProcessModelTest, EveryOutputSampleIsWhatTheStreamMustBe) {
    test_support::RtLogCapture warnings{LEVEL_WARN};
    ProcessModel model(GetParam());
    model.run();
    if (HasFatalFailure()) return;

    const Coverage& c = model.coverage();
    std::printf(
        "seed %u: %llu in place, %llu FIFO, %llu pass-through periods; failed calls %llu in place, "
        "%llu FIFO; factory %llu calls, %llu failed, %llu forced chunks; %llu chunk changes; "
        "processed with shared memory %llu, with a missing port %llu; %llu periods of 0\n",
        GetParam(), static_cast<unsigned long long>(c.in_place_periods),
        static_cast<unsigned long long>(c.fifo_periods),
        static_cast<unsigned long long>(c.pass_through_periods),
        static_cast<unsigned long long>(c.failed_calls_in_place),
        static_cast<unsigned long long>(c.failed_calls_fifo),
        static_cast<unsigned long long>(c.factory_calls),
        static_cast<unsigned long long>(c.factory_failures),
        static_cast<unsigned long long>(c.forced_chunks),
        static_cast<unsigned long long>(c.chunk_changes),
        static_cast<unsigned long long>(c.shared_layouts_processed),
        static_cast<unsigned long long>(c.missing_ports_processed),
        static_cast<unsigned long long>(c.zero_periods));
    EXPECT_GE(c.in_place_periods, 50u);
    EXPECT_GE(c.fifo_periods, 50u);
    EXPECT_GE(c.pass_through_periods, 20u);
    EXPECT_GE(c.failed_calls_in_place, 20u);
    EXPECT_GE(c.failed_calls_fifo, 20u);
    EXPECT_GE(c.factory_failures, 10u);
    EXPECT_GE(c.forced_chunks, 10u);
    EXPECT_GE(c.chunk_changes, 5u);
    EXPECT_GE(c.shared_layouts_processed, 20u);
    EXPECT_GE(c.missing_ports_processed, 20u);

    // One WARN line for each chunk change the callback met.
    const std::vector<std::string> lines = warnings.lines();
    const auto changes = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("WARN Engine chunk changed", 0) == 0;
    });
    EXPECT_EQ(changes, model.chunk_warnings_expected());
}

INSTANTIATE_TEST_SUITE_P(Seeds, ProcessModelTest, ::testing::Values(1u, 2u, 3u, 4u, 5u),
                         [](const auto& info) { return "seed" + std::to_string(info.param); });

}  // namespace
