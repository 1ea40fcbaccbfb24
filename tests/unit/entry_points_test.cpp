// The five exports over the recording platform: which identifiers reach the
// platform for which doubles, and the exact bits of every result.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "exports/library_pair.h"
#include "tests/support/recording_platform.h"
#include "velmar.h"

namespace velmar::testing {
namespace {

// The bits of 1.0: sign 0, biased exponent 0x3FF, fraction 0.
constexpr std::uint64_t one_bits = 0x3FF0000000000000;
// Compared as bits because 0.0 == -0.0 holds for doubles; a negative zero, 0x8000000000000000,
// would pass an ordinary EXPECT_EQ.
constexpr std::uint64_t positive_zero_bits = 0;

std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// The pair the exports work on is the global library_pair, so its state would carry over into the
// next test unless SetUp cleared it.
class EntryPointsTest : public ::testing::Test {
  protected:
    // As after a fresh load: no pair, nothing recorded.
    void SetUp() override {
        reset_fake_platform();
        library_pair = thread_pair{};
    }
    // The rounding mode belongs to the thread and outlives a test body; this restores it even
    // after a failed ASSERT has returned early.
    void TearDown() override { std::fesetround(FE_TONEAREST); }
};

struct open_case {
    const char* name;
    int fe_mode;
    double first;
    double second;
    std::vector<std::string> calls;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const open_case& c, std::ostream* out) {
    *out << c.name;
}

class OpenIdentifierTest : public EntryPointsTest,
                           public ::testing::WithParamInterface<open_case> {};

TEST_P(OpenIdentifierTest, PassesRoundedLow32BitsInOrder) {
    const open_case& c = GetParam();
    ASSERT_EQ(std::fesetround(c.fe_mode), 0);
    const double result = _Velmar_Open_(c.first, c.second);
    // Back to nearest before the expectations, so that only the export runs under the case's mode.
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(bits(result), one_bits);
    EXPECT_EQ(fake_platform().calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Doubles, OpenIdentifierTest,
    ::testing::Values(
        open_case{"fractions", FE_TONEAREST, 20.4, 21.5, {"open(20)=H1", "open(22)=H2"}},
        open_case{"ties_to_even", FE_TONEAREST, 20.5, 22.5, {"open(20)=H1", "open(22)=H2"}},
        open_case{"low_32_bits",
                  FE_TONEAREST,
                  4294967316.0,
                  -4.0,
                  {"open(20)=H1", "open(4294967292)=H2"}},
        open_case{"downward", FE_DOWNWARD, 20.9, -20.1, {"open(20)=H1", "open(4294967275)=H2"}},
        open_case{"upward", FE_UPWARD, 20.1, -20.9, {"open(21)=H1", "open(4294967276)=H2"}},
        open_case{
            "toward_zero", FE_TOWARDZERO, 21.9, -21.9, {"open(21)=H1", "open(4294967275)=H2"}},
        open_case{"not_a_number",
                  FE_TONEAREST,
                  std::numeric_limits<double>::quiet_NaN(),
                  -std::numeric_limits<double>::infinity(),
                  {"open(0)=H1", "open(0)=H2"}},
        open_case{"beyond_64_bits", FE_TONEAREST, 1e19, -1e300, {"open(0)=H1", "open(0)=H2"}}),
    [](const ::testing::TestParamInfo<open_case>& info) { return std::string(info.param.name); });

// Each answer depends on the state the previous call left: without a pair both are refused and
// reach no platform call; after Open, Resume is refused until a Suspend succeeds. Discard ends in
// PAIR_OPEN, not PAIR_NONE.
TEST_F(EntryPointsTest, SuspendAndResumeAnswerWithExactBits) {
    EXPECT_EQ(bits(velmar_suspend()), positive_zero_bits);
    EXPECT_EQ(bits(velmar_resume()), positive_zero_bits);
    EXPECT_TRUE(fake_platform().calls.empty());

    EXPECT_EQ(bits(_Velmar_Open_(20, 24)), one_bits);
    EXPECT_EQ(bits(velmar_resume()), positive_zero_bits);
    EXPECT_EQ(bits(velmar_suspend()), one_bits);
    EXPECT_EQ(bits(velmar_suspend()), positive_zero_bits);
    EXPECT_EQ(bits(velmar_resume()), one_bits);
    EXPECT_EQ(bits(_Velmar_Discard_()), one_bits);
    EXPECT_EQ(library_pair.pair_state, PAIR_OPEN);
}

TEST_F(EntryPointsTest, GetProcessIsSignedAndIgnoresThePair) {
    // With the top bit set the identifier reads as negative: 0x80000004 is 2147483652, and
    // 2147483652 - 2^32 = -2147483644.
    fake_platform().process = 0x80000004;
    const double before = _Velmar_GetProcess_();
    EXPECT_EQ(before, -2147483644.0);
    EXPECT_EQ(library_pair.pair_state, PAIR_NONE);
    EXPECT_TRUE(fake_platform().calls.empty());

    _Velmar_Open_(20, 24);
    velmar_suspend();
    EXPECT_EQ(bits(_Velmar_GetProcess_()), bits(before));
}

}  // namespace
}  // namespace velmar::testing
