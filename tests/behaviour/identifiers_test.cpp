// Each identifier is rounded to an integer whose low 32 bits count, and of
// those the platform may ignore some (Windows the low two, Linux none).
#include <ostream>

#include "behaviour_test.h"

namespace velmar_behaviour {
namespace {

struct identifier_case {
    const char* name;
    double offset;             // the identifier passed is the thread's identifier plus this
    bool within_ignored_bits;  // a row only where the platform ignores bits
};

void PrintTo(const identifier_case& c, std::ostream* out) {
    *out << c.name;
}

class identifier_test : public behaviour_test,
                        public ::testing::WithParamInterface<identifier_case> {};

TEST_P(identifier_test, ReachesTheThread) {
    const worker& a = start_worker();
    const worker& b = start_worker();
    const double offset = GetParam().offset;
    ASSERT_EQ(velmar.open(a.id_value() + offset, b.id_value() + offset), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(has_count(a, 1));
    EXPECT_TRUE(has_count(b, 1));
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(has_count(a, 0));
    EXPECT_TRUE(has_count(b, 0));
}

constexpr double two_pow_32 = 4294967296.0;
constexpr double ignored = ignored_id_bits;

// Where the platform ignores no bit, an offset of one names another thread,
// and a tie at W-0.5 goes to W or W-1 by W's parity.
INSTANTIATE_TEST_SUITE_P(pair, identifier_test,
                         ::testing::ValuesIn(rows_where(
                             std::vector<identifier_case>{
                                 {"fraction_rounded_off", 0.4, false},
                                 {"ignored_low_bits", ignored, true},
                                 {"half_rounded_to_even_within_the_thread", ignored - 0.5, true},
                                 {"above_32_bits", two_pow_32, false},
                                 {"far_above_32_bits", 1024.0 * 1024.0 * two_pow_32, false},
                                 {"negative", -two_pow_32, false}},
                             [](const identifier_case& c) {
                                 return !c.within_ignored_bits || ignored_id_bits != 0;
                             })),
                         row_name{});

}  // namespace
}  // namespace velmar_behaviour
