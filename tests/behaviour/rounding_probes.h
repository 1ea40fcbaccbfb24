// Values near a thread's identifier that tell the four rounding modes apart,
// and ties to even from ties away from zero: each lands on the identifier W of
// one of three threads of the test, or on its neighbours W-S and W+S (S the
// step of identifiers that name different threads), by the mode it was
// rounded under, whatever W is.
#ifndef VELMAR_TESTS_BEHAVIOUR_ROUNDING_PROBES_H
#define VELMAR_TESTS_BEHAVIOUR_ROUNDING_PROBES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform_fixture.h"

namespace velmar_behaviour {

constexpr double two_pow_32 = 4294967296.0;
constexpr double identifier_step = ignored_id_bits + 1;
// Offsets from W.
constexpr std::array<std::pair<const char*, double>, 5> rounding_probes{{
    {"W+S-0.5", identifier_step - 0.5},
    {"W+S-0.6", identifier_step - 0.6},
    {"W-0.5", -0.5},
    {"W-2^32-0.5", -two_pow_32 - 0.5},
    {"W-2^32+S-0.5", -two_pow_32 + identifier_step - 0.5},
}};

// The three identifiers the probes land on: W-S, W and W+S.
inline std::array<thread_id, 3> identifiers_around(thread_id middle) {
    const auto step = static_cast<thread_id>(identifier_step);
    return {middle - step, middle, middle + step};
}

// Which of the three threads a value lands on: 0, 1 or 2; 3 for none.
inline std::size_t landing(std::uint32_t rounded, const std::array<thread_id, 3>& ids) {
    for (std::size_t t = 0; t < ids.size(); ++t) {
        if ((rounded & ~ignored_id_bits) == (ids.at(t) & ~ignored_id_bits)) {
            return t;
        }
    }
    return ids.size();
}

}  // namespace velmar_behaviour

#endif  // VELMAR_TESTS_BEHAVIOUR_ROUNDING_PROBES_H
