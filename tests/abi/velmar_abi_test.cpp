// The library called through the hand-written caller of its platform's
// convention, the way a host that knows nothing of our compiler calls it,
// with the library loaded and the threads started by the behaviour suite's
// fixture of the platform (Velmar.dll under Wine's loader, libvelmar.so
// through dlopen). Whatever the convention (abi_probe.h), every export takes
// its arguments where the caller put them, keeps what it must keep, answers
// where the caller looks, and leaves the host's floating-point environment
// as it found it, in every state of the pair and every state a host may have
// set up.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <iomanip>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "tests/abi/abi_probe.h"
#include "tests/behaviour/behaviour_test.h"

namespace velmar::abi {
namespace {

constexpr std::uint64_t one_bits = 0x3FF0000000000000;
constexpr std::uint64_t zero_bits = 0;
constexpr std::uint64_t no_thread_bits = zero_bits;  // +0.0: identifier 0, never a thread
// What the result holds when the probe found no result to store there.
constexpr std::uint64_t untouched_result_bits = 0x7FF4DEADDEADDEAD;

std::uint64_t bits_of(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

std::string hex(std::uint64_t bits) {
    std::ostringstream text;
    text << "0x" << std::hex << std::uppercase << std::setw(16) << std::setfill('0') << bits;
    return text.str();
}

struct host_fp_row {
    const char* name;
    host_fp host;

    friend void PrintTo(const host_fp_row& row, std::ostream* out) { *out << row.name; }
};

// The host's states that this architecture lets a host set up.
std::vector<host_fp_row> host_fp_rows() {
    return velmar_behaviour::rows_where(
        std::vector<host_fp_row>{
            {"defaults", host_fp::defaults},
            {"every_exception_unmasked", host_fp::every_exception_unmasked},
            {"unusual_control", host_fp::unusual_control},
        },
        [](const host_fp_row& row) {
            return fp_exceptions_can_trap || row.host != host_fp::every_exception_unmasked;
        });
}

struct call_step {
    const char* export_name;
    std::vector<std::uint64_t> args;
    std::uint64_t expected_bits;
};

// Each test starts from a fresh load, so the pair begins in its state after
// load.
class velmar_through_probe : public velmar_behaviour::behaviour_test {
  protected:
    // Calls one export through the probe in the host's state and checks
    // everything the probe saw, and the result bit for bit.
    void expect_step(const call_step& step, host_fp host = host_fp::defaults) {
        SCOPED_TRACE(std::string(step.export_name) + " step");
        const void* const export_address = velmar.address_of(step.export_name);
        ASSERT_NE(export_address, nullptr) << step.export_name << " is not exported";
        std::uint64_t result = untouched_result_bits;
        const int arg_count = static_cast<int>(step.args.size());
        unsigned failures = 0;
        {
            const host_fp_scope scope(host);
            failures = probe_call(export_address, step.args.data(), arg_count, &result);
        }
        EXPECT_EQ(describe_failures(failures), "none");
        EXPECT_EQ(hex(result), hex(step.expected_bits));
    }

    void expect_steps(std::span<const call_step> steps, host_fp host) {
        for (std::size_t index = 0; index < steps.size(); ++index) {
            SCOPED_TRACE("step " + std::to_string(index));
            expect_step(steps[index], host);
        }
    }

    // Each state reached in turn from the state after load, and each export
    // called in the states that accept and refuse it.
    void expect_calls_in_each_state(host_fp host) {
        ASSERT_TRUE(loaded_fresh()) << "the pair would not start in its state after load";
        const std::uint64_t process_bits = bits_of(expected_process_value());
        const std::vector<call_step> steps{
            {"velmar_resume", {}, zero_bits},   // after load: nothing suspended
            {"velmar_suspend", {}, zero_bits},  // after load: nothing open
            {"_Velmar_GetProcess_", {}, process_bits},
            {"_Velmar_Discard_", {}, one_bits},  // open, with no threads
            {"velmar_resume", {}, zero_bits},
            {"velmar_suspend", {}, one_bits},
            {"velmar_suspend", {}, zero_bits},
            {"velmar_resume", {}, one_bits},
            {"velmar_resume", {}, zero_bits},
            {"_Velmar_Open_", {no_thread_bits, no_thread_bits}, one_bits},
            {"velmar_suspend", {}, one_bits},
            {"_Velmar_Open_",
             {no_thread_bits, no_thread_bits},
             one_bits},  // replaces the suspended pair
            {"velmar_resume", {}, zero_bits},
            {"_Velmar_GetProcess_", {}, process_bits},
            {"_Velmar_Discard_", {}, one_bits},
        };
        expect_steps(steps, host);
    }
};

class velmar_in_host_state : public velmar_through_probe,
                             public ::testing::WithParamInterface<host_fp_row> {};

TEST_P(velmar_in_host_state, every_export_keeps_the_convention_in_each_state) {
    expect_calls_in_each_state(GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(host_fp_states, velmar_in_host_state, ::testing::ValuesIn(host_fp_rows()),
                         velmar_behaviour::row_name());

// The identifier is read from the very place the host put it: first, then
// second, each time with the other naming no thread.
TEST_F(velmar_through_probe, open_takes_each_identifier_from_its_own_argument) {
    const velmar_behaviour::worker& worker = start_worker();
    const std::uint64_t worker_bits = bits_of(worker.id_value());
    const std::array<std::vector<std::uint64_t>, 2> placements{{
        {worker_bits, no_thread_bits},
        {no_thread_bits, worker_bits},
    }};
    for (const auto& args : placements) {
        SCOPED_TRACE(args[0] == worker_bits ? "worker first" : "worker second");
        expect_step({"_Velmar_Open_", args, one_bits});
        expect_step({"velmar_suspend", {}, one_bits});
        EXPECT_TRUE(has_count(worker, 1));
        expect_step({"velmar_resume", {}, one_bits});
        EXPECT_TRUE(has_count(worker, 0));
    }
    expect_step({"_Velmar_Discard_", {}, one_bits});
}

// Argument bits that trip a floating-point unit the moment they are loaded
// into the x87 unit, compared or converted: signalling and quiet NaNs and
// infinities (invalid), subnormals (denormal operand, or input denormal under
// flush-to-zero), values beyond the 64-bit integers (invalid) and fractions
// (inexact). None of them names a thread, so nothing real is opened.
struct awkward_open {
    const char* name;
    std::uint64_t first_bits;
    std::uint64_t second_bits;

    friend void PrintTo(const awkward_open& open, std::ostream* out) {
        *out << open.name << " (" << hex(open.first_bits) << ", " << hex(open.second_bits) << ")";
    }
};

class velmar_open_awkward_bits : public velmar_through_probe,
                                 public ::testing::WithParamInterface<awkward_open> {};

// In every state a host may have set up: with the exceptions masked a fault
// shows as a flag the probe names, unmasked the same fault would trap.
TEST_P(velmar_open_awkward_bits, raises_no_flag_no_trap_and_changes_no_control) {
    const awkward_open& open = GetParam();
    const call_step step{"_Velmar_Open_", {open.first_bits, open.second_bits}, one_bits};
    for (const host_fp_row& row : host_fp_rows()) {
        SCOPED_TRACE(row.name);
        expect_step(step, row.host);
    }
}

INSTANTIATE_TEST_SUITE_P(
    fp_trip_wires, velmar_open_awkward_bits,
    ::testing::Values(
        awkward_open{"signalling_nan_then_subnormal", 0x7FF0000000000001, 0x0000000000000001},
        awkward_open{"subnormal_then_signalling_nan", 0x0000000000000001, 0x7FF0000000000001},
        awkward_open{"negative_signalling_nan_and_subnormal", 0xFFF7FFFFFFFFFFFF,
                     0x800FFFFFFFFFFFFF},
        awkward_open{"quiet_nan_and_infinity", 0x7FF8000000000000, 0x7FF0000000000000},
        awkward_open{"negative_infinity_and_largest", 0xFFF0000000000000, 0x7FEFFFFFFFFFFFFF},
        awkward_open{"two_pow_63_and_minus_two_pow_64", 0x43E0000000000000, 0xC3F0000000000000},
        awkward_open{"one_half_and_minus_two_and_a_half", 0x3FE0000000000000, 0xC004000000000000},
        awkward_open{"negative_zero_and_smallest_normal", 0x8000000000000000, 0x0010000000000000}),
    velmar_behaviour::row_name());

}  // namespace
}  // namespace velmar::abi
