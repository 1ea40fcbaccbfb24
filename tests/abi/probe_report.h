// What a probe of a calling convention reports, as words for test messages.
#ifndef VELMAR_TESTS_ABI_PROBE_REPORT_H
#define VELMAR_TESTS_ABI_PROBE_REPORT_H

#include <array>
#include <cstddef>
#include <sstream>
#include <string>

namespace velmar::abi {

struct probe_failure_name {
    unsigned bit;
    const char* name;
};

// The failed checks of a probe result, named: "none" when every check held.
// A bit no name covers is shown as a number, so that comparing two texts
// compares every bit.
template <std::size_t count>
std::string describe_probe_failures(unsigned failures,
                                    const std::array<probe_failure_name, count>& names) {
    std::string text;
    for (const auto& entry : names) {
        if ((failures & entry.bit) != 0) {
            text += text.empty() ? "" : " ";
            text += entry.name;
            failures &= ~entry.bit;
        }
    }
    if (failures != 0) {
        std::ostringstream unnamed;
        unnamed << (text.empty() ? "" : " ") << "0x" << std::hex << failures;
        text += unnamed.str();
    }
    return text.empty() ? "none" : text;
}

}  // namespace velmar::abi

#endif  // VELMAR_TESTS_ABI_PROBE_REPORT_H
