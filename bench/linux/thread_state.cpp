#include "bench/linux/thread_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velmar::bench {

namespace {

// The whole of a small /proc file, or an empty string.
std::string contents(const std::string& path) {
    std::array<char, 512> buffer{};
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return {};
    }
    const ssize_t length = read(file, buffer.data(), buffer.size() - 1);
    close(file);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length))
                      : std::string{};
}

}  // namespace

thread_state state_of(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid) + "/";
    const std::string stat = contents(task + "stat");
    const std::string call = contents(task + "syscall");
    // The state follows the name in parentheses, which may hold anything.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size() || call.empty()) {
        return {};
    }
    thread_state state{.read = true, .sleeping = stat[name_end + 2] == 'S'};
    // "running", or the call's number and its arguments in hexadecimal.
    if (call.compare(0, 7, "running") != 0) {
        char* end = nullptr;
        state.system_call = std::strtol(call.c_str(), &end, 10);
        state.first_argument = std::strtoull(end, nullptr, 16);
    }
    return state;
}

}  // namespace velmar::bench
