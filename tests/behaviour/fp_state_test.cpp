// The host's floating-point unit is its own: loading the library and calling
// it leave control and status as they were, exceptions the host unmasked never
// fire, and the host's rounding mode is the one identifiers are rounded under.
#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "behaviour_test.h"
#include "rounding_probes.h"
#include "tests/support/fp_recording.h"

namespace velmar_behaviour {
namespace {

using velmar::testing::fp_control_restorer;
using velmar::testing::fp_rounding;
using velmar::testing::fp_state;
using velmar::testing::mxcsr_exception_masks;
using velmar::testing::mxcsr_with_rounding;
using velmar::testing::read_fp_state;
using velmar::testing::set_fp_control;
using velmar::testing::x87_exception_masks;
using velmar::testing::x87_invalid_mask;
using velmar::testing::x87_overflow_mask;
using velmar::testing::x87_precision_53_bits;
using velmar::testing::x87_precision_field;
using velmar::testing::x87_status_flags;
using velmar::testing::x87_with_rounding;
using velmar::testing::x87_zero_divide_mask;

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

class fp_state_test : public behaviour_test {
  protected:
    // The test loads the library itself, under the host's control where asked.
    // Recording allocates nothing while the test's exceptions are unmasked.
    fp_state_test() : behaviour_test(false) { steps_.reserve(128); }

    void TearDown() override {
        restore_defaults();
        behaviour_test::TearDown();
    }

    [[nodiscard]] const fp_state& defaults() const { return restorer_.saved(); }
    void restore_defaults() const { set_fp_control(defaults().x87_control, defaults().mxcsr); }

    // The state the processor holds once given this control, flags cleared.
    [[nodiscard]] fp_state host_state(std::uint16_t x87_control, std::uint32_t mxcsr) const {
        set_fp_control(x87_control, mxcsr);
        const fp_state host = read_fp_state();
        restore_defaults();
        return host;
    }

    // Runs the steps under the host's control, and returns to the defaults
    // before the test looks at anything.
    template <typename Steps>
    void as_host(const fp_state& host, Steps steps) const {
        set_fp_control(host.x87_control, host.mxcsr);
        steps();
        restore_defaults();
    }

    double call(const char* step, double(VELMAR_CALL* function)()) {
        fp_state after{};
        const double result = velmar_call_recording(function, &after);
        steps_.push_back({step, result, after});
        return result;
    }
    double open(const char* step, std::uint64_t first_bits, std::uint64_t second_bits) {
        fp_state after{};
        const double result =
            velmar_open_bits_recording(velmar.open, first_bits, second_bits, &after);
        steps_.push_back({step, result, after});
        return result;
    }
    void record(const char* step) { steps_.push_back({step, 1.0, read_fp_state()}); }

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
    const worker& a = start_worker();
    const worker& b = start_worker();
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
    const fp_state host = host_state(control, mxcsr);

    bool loaded = false;
    as_host(host, [&] {
        loaded = load();
        record("load");
        if (loaded) {
            call("GetProcess", velmar.get_process);
            call("Discard", velmar.discard);
            open("Open", a_bits, b_bits);
            call("suspend", velmar.suspend);
        }
    });
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(has_count(a, 1));
    EXPECT_TRUE(has_count(b, 1));
    as_host(host, [&] {
        call("resume", velmar.resume);
        call("refused resume", velmar.resume);
        velmar.unload();
        record("unload");
    });

    EXPECT_EQ(host.x87_control, control) << "the processor did not take the test's control word";
    EXPECT_EQ(host.mxcsr, mxcsr);
    expect_steps_left(host);
    for (const recorded_step& step : steps()) {
        const std::string name = step.step;
        const double expected = name == "GetProcess"       ? expected_process_value()
                                : name == "refused resume" ? 0.0
                                                           : 1.0;
        EXPECT_EQ(step.result, expected) << name;
    }
    EXPECT_TRUE(has_count(a, 0));
    EXPECT_TRUE(has_count(b, 0));
}

// A library that ran a C runtime's thread attach would reset the floating-
// point unit of every thread the host starts after loading it.
TEST_F(fp_state_test, ThreadsStartedAfterTheLoadGetTheSameFreshStateAsBefore) {
    auto before = std::make_shared<fp_state>();
    auto after = std::make_shared<fp_state>();
    ASSERT_TRUE(start_worker([before] { *before = read_fp_state(); }).wait_for_task());
    ASSERT_TRUE(load());
    ASSERT_TRUE(start_worker([after] { *after = read_fp_state(); }).wait_for_task());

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

TEST_F(fp_state_test, UnusualIdentifiersNameNoThreadAndTrapNothingWithEveryExceptionUnmasked) {
    static_assert(std::bit_cast<double>(unusual_values[7].bits) == 1e300);
    static_assert(std::bit_cast<double>(unusual_values[13].bits) == 20.4);
    const worker& worker_thread = start_worker();
    const std::uint64_t worker_bits = bits_of(worker_thread.id_value());
    ASSERT_TRUE(load());

    const fp_state host =
        host_state(static_cast<std::uint16_t>(defaults().x87_control & ~x87_exception_masks),
                   defaults().mxcsr & ~mxcsr_exception_masks);
    for (const unusual_value& value : unusual_values) {
        as_host(host, [&] { open(value.name, value.bits, value.bits); });
        if (!value.names_no_thread) {
            continue;
        }
        // Beside a real thread, the value must take nothing away from it.
        as_host(host, [&] {
            open(value.name, value.bits, worker_bits);
            call(value.name, velmar.suspend);
        });
        EXPECT_TRUE(has_count(worker_thread, 1)) << value.name;
        as_host(host, [&] { call(value.name, velmar.resume); });
    }

    EXPECT_EQ(host.x87_control & x87_exception_masks, 0U);
    EXPECT_EQ(host.mxcsr & mxcsr_exception_masks, 0U);
    expect_steps_left(host);
    for (const recorded_step& step : steps()) {
        EXPECT_EQ(step.result, 1.0) << step.step;
    }
    EXPECT_TRUE(has_count(worker_thread, 0));
}

constexpr std::array<std::pair<const char*, fp_rounding>, 4> rounding_modes{{
    {"nearest", fp_rounding::nearest},
    {"down", fp_rounding::down},
    {"up", fp_rounding::up},
    {"toward zero", fp_rounding::toward_zero},
}};

// What a value rounds to under a mode, worked out by the processor's own
// rounding (the library does it in integer arithmetic instead).
std::uint32_t low_bits_rounded(double value, fp_rounding mode) {
    constexpr std::array<int, 4> modes{FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    const int saved = std::fegetround();
    std::fesetround(modes.at(static_cast<std::size_t>(mode)));
    const double rounded = std::nearbyint(value);
    std::fesetround(saved);
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(rounded));
}

// The unit whose rounding mode governs a host's doubles, and so the rounding
// of identifiers: the x87 unit on 32-bit x86, where doubles pass through it,
// and the SSE unit on x86-64, where a host (or its runtime, as MSVC's does)
// may set the mode in MXCSR alone and leave the x87 control word at nearest.
#if defined(__x86_64__)
constexpr const char* governing_unit = "MXCSR";
#else
constexpr const char* governing_unit = "x87 control word";
#endif

fp_state with_rounding(const fp_state& defaults, fp_rounding governing, fp_rounding other) {
#if defined(__x86_64__)
    return {x87_with_rounding(defaults.x87_control, other), 0,
            mxcsr_with_rounding(defaults.mxcsr, governing)};
#else
    return {x87_with_rounding(defaults.x87_control, governing), 0,
            mxcsr_with_rounding(defaults.mxcsr, other)};
#endif
}

// One test for all four modes: tests running side by side and each starting a
// burst of threads would take turns at the identifiers, and none would find
// three neighbours of its own.
TEST_F(fp_state_test, IdentifiersAreRoundedUnderTheModeThatGovernsDoubles) {
    const std::array<const worker*, 3> threads = start_neighbouring_threads();
    ASSERT_NE(threads[1], nullptr) << "no thread to round identifiers around";
    if (!other_process_thread_gives_empty_slot) {
        ASSERT_TRUE(threads[0] != nullptr && threads[2] != nullptr)
            << "no three threads with neighbouring identifiers";
    }
    const worker& middle = *threads[1];
    std::array<thread_id, 3> ids = identifiers_around(middle.id());
    // By mode, then by probe: where each probe should land. The bits are
    // taken here: storing a sum on 32-bit x86 may raise the x87 precision flag.
    std::array<std::array<std::size_t, rounding_probes.size()>, 4> expected{};
    std::array<std::uint64_t, rounding_probes.size()> probe_bits{};
    bool ties_to_even_show = false;
    for (std::size_t i = 0; i < rounding_probes.size(); ++i) {
        const double value = middle.id_value() + rounding_probes.at(i).second;
        probe_bits.at(i) = bits_of(value);
        for (const auto& [mode_name, mode] : rounding_modes) {
            expected.at(static_cast<std::size_t>(mode)).at(i) =
                landing(low_bits_rounded(value, mode), ids);
        }
        const auto away = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::round(value)));
        ties_to_even_show = ties_to_even_show || landing(away, ids) != expected.at(0).at(i);
    }
    for (std::size_t m = 0; m < expected.size(); ++m) {
        for (std::size_t n = m + 1; n < expected.size(); ++n) {
            ASSERT_NE(expected.at(m), expected.at(n)) << "the probes do not tell modes apart";
        }
    }
    ASSERT_TRUE(ties_to_even_show) << "the probes do not tell ties to even from ties away";
    ASSERT_TRUE(load());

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
            const fp_state wanted = with_rounding(defaults(), mode, other_mode);
            const fp_state host = host_state(wanted.x87_control, wanted.mxcsr);
            for (std::size_t i = 0; i < rounding_probes.size(); ++i) {
                const char* const name = rounding_probes.at(i).first;
                as_host(host, [&] {
                    open(name, probe_bits.at(i), 0);
                    call(name, velmar.suspend);
                });
                const std::size_t lands = expected.at(static_cast<std::size_t>(mode)).at(i);
                for (std::size_t t = 0; t < threads.size(); ++t) {
                    if (threads.at(t) != nullptr) {
                        EXPECT_TRUE(has_count(*threads.at(t), t == lands ? 1 : 0))
                            << name << ": the thread W"
                            << (t == 0   ? "-S"
                                : t == 2 ? "+S"
                                         : "");
                    }
                }
                as_host(host, [&] { call(name, velmar.resume); });
            }
            expect_steps_left(host);
            for (const recorded_step& step_taken : steps()) {
                EXPECT_EQ(step_taken.result, 1.0) << step_taken.step;
            }
        }
    }
}

}  // namespace
}  // namespace velmar_behaviour
