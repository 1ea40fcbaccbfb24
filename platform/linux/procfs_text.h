// Reading the text of procfs files without the C library's parsing, which is
// neither needed nor free of locale and allocation.
#ifndef VELMAR_PLATFORM_LINUX_PROCFS_TEXT_H
#define VELMAR_PLATFORM_LINUX_PROCFS_TEXT_H

#include <cstdint>

namespace velmar::platform::linux_thread {

// The lower-case hexadecimal number at `text`, which is left where it ends.
inline std::uint64_t hex_at(const char*& text) {
    std::uint64_t value = 0;
    for (;; ++text) {
        const char c = *text;
        if (c >= '0' && c <= '9') {
            value = (value << 4U) | static_cast<std::uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value = (value << 4U) | static_cast<std::uint64_t>(c - 'a' + 10);
        } else {
            return value;
        }
    }
}

// The decimal number at `text`, which is left where it ends.
inline std::uint64_t decimal_at(const char*& text) {
    std::uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<std::uint64_t>(*text - '0');
    }
    return value;
}

// Whether `text` begins with `prefix`; where it ends, in `after`.
inline bool starts_with(const char* text, const char* prefix, const char** after = nullptr) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (*text != *prefix) {
            return false;
        }
    }
    if (after != nullptr) {
        *after = text;
    }
    return true;
}

}  // namespace velmar::platform::linux_thread

#endif  // VELMAR_PLATFORM_LINUX_PROCFS_TEXT_H
