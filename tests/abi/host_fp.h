// The floating-point states a host may call the library in, named the same
// on every architecture; each architecture's layer sets them up in its own
// registers.
#ifndef VELMAR_TESTS_ABI_HOST_FP_H
#define VELMAR_TESTS_ABI_HOST_FP_H

#include <cstdint>
#include <initializer_list>
#include <iomanip>
#include <sstream>
#include <string>

namespace velmar::abi {

enum class host_fp {
    // As the thread started.
    defaults,
    // Every exception that can trap unmasked, as the strictest host runs.
    every_exception_unmasked,
    // Rounding toward zero, subnormals flushed, the unit's other modes away
    // from their defaults, and an exception flag of the host's own raised.
    unusual_control,
};

struct fp_register_value {
    const char* name;
    std::uint64_t value;
    int hex_digits;
};

// "NAME 0x..., NAME 0x...", for messages that compare two states.
inline std::string describe_fp_registers(std::initializer_list<fp_register_value> registers) {
    std::ostringstream text;
    text << std::hex << std::uppercase << std::setfill('0');
    const char* separator = "";
    for (const fp_register_value& entry : registers) {
        text << separator << entry.name << " 0x" << std::setw(entry.hex_digits) << entry.value;
        separator = ", ";
    }
    return text.str();
}

}  // namespace velmar::abi

#endif  // VELMAR_TESTS_ABI_HOST_FP_H
