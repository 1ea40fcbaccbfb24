// The host's floating-point unit is its own: loading the library and calling
// it leave control and status as they were, exceptions the host unmasked never
// fire, and the host's rounding mode is the one identifiers are rounded under.
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fp_control.h"
#include "host_fixture.h"

namespace velmar_host {
namespace {

std::uint64_t bits_of(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// The state right after one step, checked once the defaults are back and the
// test's own code can no longer trap on an unmasked exception.
struct recorded_step {
    const char* step;
    double result;
    fp_state after;
};

class fp_state_test : public unloaded_host_test {
  protected:
    // Recording allocates nothing while the test's exceptions are unmasked.
    fp_state_test() { steps_.reserve(64); }

    void TearDown() override {
        restore_defaults();
        unloaded_host_test::TearDown();
    }

    [[nodiscard]] const fp_state& defaults() const { return restorer_.saved(); }
    void restore_defaults() const { set_fp_control(defaults().x87_control, defaults().mxcsr); }

    double call(const char* step, double(VELMAR_CALL* function)()) {
        fp_state after{};
        const double result = velmar_host_call_recording(function, &after);
        steps_.push_back({step, result, after});
        return result;
    }
    double open(const char* step, std::uint64_t first_bits, std::uint64_t second_bits) {
        fp_state after{};
        const double result =
            velmar_host_open_bits_recording(velmar.open, first_bits, second_bits, &after);
        steps_.push_back({step, result, after});
        return result;
    }
    void record(const char* step) { steps_.push_back({step, 0.0, read_fp_state()}); }

    // No recorded step changed the control the host had set or raised a flag.
    void expect_steps_left(const fp_state& host) const {
        for (const recorded_step& step : steps_) {
            EXPECT_EQ(step.after.x87_control, host.x87_control) << step.step;
            EXPECT_EQ(step.after.x87_status & x87_status_flags, 0U) << step.step;
            EXPECT_EQ(step.after.mxcsr, host.mxcsr) << step.step;
        }
    }
    [[nodiscard]] const std::vector<recorded_step>& steps() const { return steps_; }
    void clear_steps() { steps_.clear(); }

  private:
    fp_control_restorer restorer_;
    std::vector<recorded_step> steps_;
};

TEST_F(fp_state_test, LoadCallsAndUnloadLeaveTheHostsControlAndFlagsAlone) {
    const host_thread& a = start_thread();
    const host_thread& b = start_thread();
    const std::uint64_t a_bits = bits_of(a.id_value());
    const std::uint64_t b_bits = bits_of(b.id_value());

    // Round down, 53-bit precision, invalid, zero-divide and overflow unmasked;
    // SSE rounding up with every exception unmasked.
    const auto control = x87_with_rounding(
        static_cast<std::uint16_t>(
            (defaults().x87_control &
             ~(x87_precision_field | x87_invalid_mask | x87_zero_divide_mask | x87_overflow_mask)) |
            x87_precision_53_bits),
        fp_rounding::down);
    const std::uint32_t mxcsr =
        mxcsr_with_rounding(defaults().mxcsr & ~mxcsr_exception_masks, fp_rounding::up);
    set_fp_control(control, mxcsr);
    const fp_state host = read_fp_state();

    const bool loaded = velmar.load();
    record("LoadLibrary");
    DWORD a_count = 0;
    DWORD b_count = 0;
    double process = 0.0;
    std::array<double, 5> results{};
    if (loaded) {
        process = call("GetProcess", velmar.get_process);
        results[0] = call("Discard", velmar.discard);
        results[1] = open("Open", a_bits, b_bits);
        results[2] = call("suspend", velmar.suspend);
        a_count = a.suspend_count();
        b_count = b.suspend_count();
        results[3] = call("resume", velmar.resume);
        results[4] = call("refused resume", velmar.resume);
        velmar.unload();
        record("FreeLibrary");
    }
    restore_defaults();

    ASSERT_TRUE(loaded);
    EXPECT_EQ(host.x87_control, control) << "the processor did not take the test's control word";
    EXPECT_EQ(host.mxcsr, mxcsr);
    expect_steps_left(host);
    EXPECT_EQ(process, expected_process_value());
    EXPECT_EQ(results, (std::array<double, 5>{1.0, 1.0, 1.0, 1.0, 0.0}));
    EXPECT_EQ(a_count, 1U);
    EXPECT_EQ(b_count, 1U);
}

// A library that ran a C runtime's thread attach would reset the x87 unit of
// every thread the host starts after loading it.
TEST_F(fp_state_test, ThreadsStartedAfterTheLoadGetTheSameFreshStateAsBefore) {
    auto before = std::make_shared<fp_state>();
    auto after = std::make_shared<fp_state>();
    ASSERT_TRUE(start_thread([before] { *before = read_fp_state(); }).wait_for_task());
    ASSERT_TRUE(velmar.load());
    ASSERT_TRUE(start_thread([after] { *after = read_fp_state(); }).wait_for_task());

    EXPECT_EQ(after->x87_control, before->x87_control);
    EXPECT_EQ(after->mxcsr, before->mxcsr);
}

struct unusual_value {
    const char* name;
    std::uint64_t bits;
    bool names_no_thread;
};

// Each would raise an exception if converted by the processor: invalid for
// NaNs and values out of range, denormal for the subnormal, inexact for 20.4.
constexpr std::array<unusual_value, 14> unusual_values{{
    {"quiet NaN", 0x7FF8000000000000, true},
    {"negative quiet NaN", 0xFFF8000000000000, true},
    {"signalling NaN", 0x7FF0000000000001, true},
    {"negative signalling NaN", 0xFFF0000000000001, true},
    {"signalling NaN, high payload", 0x7FF7FFFFFFFFFFFF, true},
    {"infinity", 0x7FF0000000000000, true},
    {"negative infinity", 0xFFF0000000000000, true},
    {"1e300", 0x7E37E43C8800759C, true},
    {"-1e300", 0xFE37E43C8800759C, true},
    {"2^63", 0x43E0000000000000, true},
    {"-2^63", 0xC3E0000000000000, true},
    {"smallest subnormal", 0x0000000000000001, true},
    {"negative zero", 0x8000000000000000, true},
    {"20.4", 0x4034666666666666, false},
}};

TEST_F(fp_state_test, UnusualIdentifiersRaiseNothingWithEveryExceptionUnmasked) {
    static_assert(std::bit_cast<double>(unusual_values[7].bits) == 1e300);
    static_assert(std::bit_cast<double>(unusual_values[13].bits) == 20.4);
    const host_thread& worker = start_thread();
    const std::uint64_t worker_bits = bits_of(worker.id_value());
    ASSERT_TRUE(velmar.load());

    std::array<DWORD, unusual_values.size()> worker_counts{};
    set_fp_control(static_cast<std::uint16_t>(defaults().x87_control & ~x87_exception_masks),
                   defaults().mxcsr & ~mxcsr_exception_masks);
    const fp_state host = read_fp_state();
    for (std::size_t i = 0; i < unusual_values.size(); ++i) {
        const unusual_value& value = unusual_values[i];
        open(value.name, value.bits, value.bits);
        // Beside a real thread, the value must take nothing away from it.
        if (value.names_no_thread) {
            open(value.name, value.bits, worker_bits);
            call(value.name, velmar.suspend);
            worker_counts[i] = worker.suspend_count();
            call(value.name, velmar.resume);
        }
    }
    restore_defaults();

    EXPECT_EQ(host.x87_control & x87_exception_masks, 0U);
    EXPECT_EQ(host.mxcsr & mxcsr_exception_masks, 0U);
    expect_steps_left(host);
    for (const recorded_step& step : steps()) {
        EXPECT_EQ(step.result, 1.0) << step.step;
    }
    for (std::size_t i = 0; i < unusual_values.size(); ++i) {
        if (unusual_values[i].names_no_thread) {
            EXPECT_EQ(worker_counts[i], 1U) << unusual_values[i].name;
        }
    }
    EXPECT_EQ(worker.suspend_count(), 0U);
}

// Where a value near the identifier W of a thread lands once rounded: on W's
// thread (W to W+3), or on the neighbour below (W-1 opens W-4) or above (W+4).
enum class landing : std::uint8_t { below, on, above };

struct rounding_probe {
    const char* name;
    double offset_from_id;
    std::array<landing, 4> lands;  // by fp_rounding: nearest, down, up, toward zero
};

constexpr double two_pow_32 = 4294967296.0;
constexpr landing below = landing::below;
constexpr landing on = landing::on;
constexpr landing above = landing::above;
// Together they tell all four modes apart, and ties to even from ties away
// from zero (W-2^32-0.5 and W-2^32+3.5 under nearest).
constexpr std::array<rounding_probe, 5> rounding_probes{{
    {"W+3.5", 3.5, {above, on, above, on}},
    {"W+3.4", 3.4, {on, on, above, on}},
    {"W-0.5", -0.5, {on, below, on, below}},
    {"W-2^32-0.5", -two_pow_32 - 0.5, {on, below, on, on}},
    {"W-2^32+3.5", -two_pow_32 + 3.5, {above, on, above, above}},
}};

constexpr std::array<std::pair<const char*, fp_rounding>, 4> rounding_modes{{
    {"nearest", fp_rounding::nearest},
    {"down", fp_rounding::down},
    {"up", fp_rounding::up},
    {"toward zero", fp_rounding::toward_zero},
}};

// The unit whose rounding mode governs a host's doubles, and so the rounding
// of identifiers: the x87 unit on 32-bit x86, where doubles pass through it,
// and the SSE unit on x64, where a host (or its runtime, as MSVC's does) may
// set the mode in MXCSR alone and leave the x87 control word at nearest.
#if defined(__x86_64__)
constexpr const char* governing_unit = "MXCSR";
#else
constexpr const char* governing_unit = "x87 control word";
#endif

void set_rounding(const fp_state& defaults, fp_rounding governing, fp_rounding other) {
#if defined(__x86_64__)
    set_fp_control(x87_with_rounding(defaults.x87_control, other),
                   mxcsr_with_rounding(defaults.mxcsr, governing));
#else
    set_fp_control(x87_with_rounding(defaults.x87_control, governing),
                   mxcsr_with_rounding(defaults.mxcsr, other));
#endif
}

// One test for all four modes: tests running side by side and each starting a
// burst of threads would take turns at the identifiers, and none would find
// three neighbours of its own.
TEST_F(fp_state_test, IdentifiersAreRoundedUnderTheModeThatGovernsDoubles) {
    const std::array<const host_thread*, 3> threads = start_neighbouring_threads();
    ASSERT_NE(threads[1], nullptr) << "no three threads with neighbouring identifiers";
    const host_thread& middle = *threads[1];
    std::array<std::uint64_t, rounding_probes.size()> probe_bits{};
    for (std::size_t i = 0; i < rounding_probes.size(); ++i) {
        probe_bits.at(i) = bits_of(middle.id_value() + rounding_probes.at(i).offset_from_id);
    }
    ASSERT_TRUE(velmar.load());

    for (const auto& [mode_name, mode] : rounding_modes) {
        // The other unit first left at nearest, as a host that sets the mode
        // in one unit alone leaves it, then at another mode still, so that
        // rounding under the wrong unit shows in every mode.
        const auto next_mode = static_cast<fp_rounding>((static_cast<int>(mode) + 1) % 4);
        for (const fp_rounding other_mode : {fp_rounding::nearest, next_mode}) {
            SCOPED_TRACE(std::string(mode_name) + " in the " + governing_unit +
                         ", the other unit " +
                         (other_mode == fp_rounding::nearest ? "at nearest" : "at the next mode"));
            clear_steps();
            set_rounding(defaults(), mode, other_mode);
            const fp_state host = read_fp_state();
            // By probe, then by landing.
            std::array<std::array<DWORD, 3>, rounding_probes.size()> counts{};
            for (std::size_t i = 0; i < rounding_probes.size(); ++i) {
                open(rounding_probes.at(i).name, probe_bits.at(i), 0);
                call(rounding_probes.at(i).name, velmar.suspend);
                for (std::size_t t = 0; t < threads.size(); ++t) {
                    counts.at(i).at(t) = threads.at(t)->suspend_count();
                }
                call(rounding_probes.at(i).name, velmar.resume);
            }
            restore_defaults();

            expect_steps_left(host);
            for (const recorded_step& step : steps()) {
                EXPECT_EQ(step.result, 1.0) << step.step;
            }
            for (std::size_t i = 0; i < rounding_probes.size(); ++i) {
                const landing expected =
                    rounding_probes.at(i).lands.at(static_cast<std::size_t>(mode));
                std::array<DWORD, 3> expected_counts{};
                expected_counts.at(static_cast<std::size_t>(expected)) = 1;
                EXPECT_EQ(counts.at(i), expected_counts)
                    << rounding_probes.at(i).name << ": suspend counts of the threads W-4, W, W+4";
            }
        }
    }
    for (const host_thread* thread : threads) {
        EXPECT_EQ(thread->suspend_count(), 0U);
    }
}

}  // namespace
}  // namespace velmar_host
