#include "test_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace velmar_linux {

namespace {

std::string task_file(pid_t tid, const char* name) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/" + name);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

}  // namespace

bool eventually(const std::function<bool()>& condition) {
    const auto give_up = std::chrono::steady_clock::now() + hang_guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

system_call current_system_call(pid_t tid) {
    std::istringstream fields(task_file(tid, "syscall"));
    system_call call;
    std::string number;
    std::string argument;
    fields >> number >> argument;
    if (!number.empty() && number != "running") {
        call.number = std::stol(number);
        if (!argument.empty()) {
            call.first_argument = std::stoull(argument, nullptr, 16);
        }
    }
    return call;
}

char scheduler_state(pid_t tid) {
    // The command name in parentheses may itself hold spaces and parentheses.
    const std::string stat = task_file(tid, "stat");
    const std::size_t end_of_name = stat.rfind(')');
    return end_of_name == std::string::npos || end_of_name + 2 >= stat.size()
               ? '\0'
               : stat[end_of_name + 2];
}

void test_thread::spin(test_thread& self) {
    while (!self.stop_requested()) {
        self.step();
    }
}

void test_thread::idle(test_thread& self) {
    while (!self.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        self.step();
    }
}

test_thread::test_thread(park_word_test in_library, body work)
    : in_library_(std::move(in_library)) {
    thread_ = std::thread([this, work = std::move(work)] {
        tid_.store(static_cast<pid_t>(syscall(SYS_gettid)));
        work(*this);
        done_.store(true);
    });
    while (tid_.load() == 0) {
        std::this_thread::yield();
    }
}

test_thread::~test_thread() {
    if (thread_.joinable() && finish()) {
        thread_.join();
    } else if (thread_.joinable()) {
        ADD_FAILURE() << "thread " << tid() << " did not finish";
        thread_.detach();
    }
}

bool is_parked(pid_t tid, const park_word_test& in_library) {
    const system_call call = current_system_call(tid);
    return call.number == SYS_futex && in_library(call.first_argument) &&
           scheduler_state(tid) == 'S';
}

bool test_thread::parked() const {
    return is_parked(tid(), in_library_);
}

bool test_thread::parks_eventually() const {
    return eventually([this] { return parked(); });
}

bool test_thread::moves_eventually() const {
    const std::uint64_t before = steps();
    return eventually([this, before] { return steps() != before; });
}

bool test_thread::finish() {
    stop_.store(true);
    return eventually([this] { return done_.load(); });
}

void test_thread::abandon() {
    stop_.store(true);
    abandoned_ = true;
    thread_.detach();
}

}  // namespace velmar_linux
