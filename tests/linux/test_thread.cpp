/*
 * Starts threads inside the test process and judges them from outside, through the files under
 * /proc/self/task. A reading begins with a thread identifier, which procfs_name_of turns into a
 * directory name before the system call or scheduler state is parsed. To tell a park from other
 * sleep, is_parked compares a reading with a reference that view_of takes once from a
 * blocked_observer thread and keeps. A test_thread and its body communicate through atomics: the
 * constructor waits for the identifier, finish raises the stop flag and awaits the done flag, and
 * the destructor joins only after that.
 */
#include "test_thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace velmar_linux {

namespace {

// A file that cannot be opened, such as that of an ended thread, gives an empty string rather than
// an error.
std::string contents_of(const std::string& path) {
    std::ifstream file(path);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// The last identifier of the NSpid line of a status text, the thread's in its
// own pid namespace; 0 when there is no such line (kernels before 4.1).
pid_t innermost_identifier(const std::string& status) {
    const std::size_t line = status.find("\nNSpid:");
    if (line == std::string::npos) {
        return 0;
    }
    // The 7 is the length of the matched text with its leading newline, and the second search
    // starts one further on to get past that newline. A line holding "4242 7" leaves 7 in last.
    std::istringstream fields(status.substr(line + 7, status.find('\n', line + 1) - line - 7));
    pid_t last = 0;
    for (pid_t id = 0; fields >> id;) {
        last = id;
    }
    return last;
}

std::string task_file(pid_t tid, const char* name) {
    return contents_of("/proc/self/task/" + std::to_string(procfs_name_of(tid)) + "/" + name);
}

}  // namespace

pid_t procfs_name_of(pid_t tid) {
    const std::string task = "/proc/self/task/";
    const std::string status = contents_of(task + std::to_string(tid) + "/status");
    const pid_t direct = innermost_identifier(status);
    // Under an outer procfs the directory of this number may belong to another thread of the
    // process, so its innermost identifier must match too. Without an NSpid line there is nothing
    // to compare, and the number is taken as it is.
    if (!status.empty() && (direct == tid || direct == 0)) {
        return tid;
    }
    // Searches the other way round: with thread 7 listed as 4242, the status in 4242 ends in 7 and
    // 4242 is returned. The error code keeps a failed opening of the directory from throwing.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(task, error)) {
        if (innermost_identifier(contents_of(entry.path().string() + "/status")) == tid) {
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
        }
    }
    return tid;
}

sigset_t only_signal(int signal) {
    sigset_t set{};
    sigemptyset(&set);
    sigaddset(&set, signal);
    return set;
}

bool eventually(const std::function<bool()>& condition) {
    const auto give_up = std::chrono::steady_clock::now() + hang_guard;
    // The condition is asked before the clock, so one that already holds returns without a sleep,
    // and one that comes true during the last nap still counts.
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
    // A thread in user space reads "running" and an ended one reads empty; both keep the number
    // -1. "202 0x7f10 0x80" gives 202 and, in base 16, 0x7f10.
    if (!number.empty() && number != "running") {
        call.number = std::stol(number);
        if (!argument.empty()) {
            call.first_argument = std::stoull(argument, nullptr, 16);
        }
    }
    return call;
}

namespace {

bool arrives(int signal) {
    const sigset_t only = only_signal(signal);
    sigset_t before{};
    if (pthread_sigmask(SIG_BLOCK, &only, &before) != 0) {
        return false;
    }
    const timespec no_wait{};
    const bool arrived = pthread_kill(pthread_self(), signal) == 0 &&
                         sigtimedwait(&only, nullptr, &no_wait) == signal;
    // The old mask comes back only after the signal has been taken: unblocked while pending, it
    // would be delivered, and a real-time signal without a handler ends the process.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return arrived;
}

}  // namespace

int highest_arriving_signal() {
    for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
        if (arrives(signal)) {
            return signal;
        }
    }
    return 0;
}

char scheduler_state(pid_t tid) {
    // The command name in parentheses may itself hold spaces and parentheses.
    const std::string stat = task_file(tid, "stat");
    // From "42 (a) b) S 1" the last parenthesis leads to S, two characters on. An empty text has
    // none and gives 0.
    const std::size_t end_of_name = stat.rfind(')');
    return end_of_name == std::string::npos || end_of_name + 2 >= stat.size()
               ? '\0'
               : stat[end_of_name + 2];
}

namespace {

// A thread that makes `call` again and again until released, and what /proc
// shows while it is blocked there: the same reading three times in a row, in
// scheduler state S, so that a passing moment in some other call (an emulator
// takes locks of its own) is not mistaken for it.
class blocked_observer {
  public:
    explicit blocked_observer(blocking_call call) : call_(call) {
        if (pipe(pipe_ends_.data()) != 0) {
            ADD_FAILURE() << "pipe failed: errno " << errno;
        }
        thread_ = std::thread([this] {
            tid_.store(static_cast<pid_t>(syscall(SYS_gettid)));
            while (!stop_.load()) {
                block_once();
            }
        });
    }
    ~blocked_observer() {
        // Stop must be set before the release, or the woken thread could block again with nobody
        // left to wake it. The pipe is closed after the join because the thread may still be
        // reading from it.
        stop_.store(true);
        release();
        thread_.join();
        close(pipe_ends_[0]);
        close(pipe_ends_[1]);
    }
    blocked_observer(const blocked_observer&) = delete;
    blocked_observer& operator=(const blocked_observer&) = delete;
    blocked_observer(blocked_observer&&) = delete;
    blocked_observer& operator=(blocked_observer&&) = delete;

    system_call_view observe() {
        while (tid_.load() == 0) {
            std::this_thread::yield();
        }
        system_call_view view;
        int same_in_a_row = 0;
        system_call last;
        const bool seen = eventually([&] {
            const system_call now = current_system_call(tid_.load());
            const bool steady = now.number != -1 && scheduler_state(tid_.load()) == 'S' &&
                                now.number == last.number &&
                                now.first_argument == last.first_argument;
            // Counts matches with the reading before, so four equal readings give 0, 1, 2, 3 and
            // end the wait. Any change or other state starts again from 0.
            same_in_a_row = steady ? same_in_a_row + 1 : 0;
            last = now;
            return same_in_a_row >= 3;
        });
        if (!seen) {
            ADD_FAILURE() << "no steady /proc reading of a thread blocked in call "
                          << static_cast<int>(call_);
            return view;
        }
        view.number = last.number;
        // If the word at 0x1000 is shown as 0x5000, the offset is 0x4000. The subtraction is
        // unsigned, so a lower shown address wraps, and the subtraction in is_parked undoes that.
        if (call_ == blocking_call::futex_wait) {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
            view.address_offset = last.first_argument - reinterpret_cast<std::uintptr_t>(&word_);
        }
        return view;
    }

  private:
    void block_once() {
        switch (call_) {
            case blocking_call::futex_wait:
                // Sleeps only while the word is still 0, so a wait that begins after release has
                // stored 1 returns at once and no wake is lost.
                syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
                break;
            case blocking_call::pipe_read: {
                char byte = 0;
                (void)read(pipe_ends_[0], &byte, 1);
                break;
            }
            case blocking_call::nanosleep: {
                // 50 ms spans many of the 1 ms polls in observe, yet ends by itself, so release
                // has nothing to do for this call.
                const timespec nap{0, 50000000};
                ::nanosleep(&nap, nullptr);
                break;
            }
        }
    }

    void release() {
        if (call_ == blocking_call::futex_wait) {
            word_.store(1);
            syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        } else if (call_ == blocking_call::pipe_read) {
            const char byte = 0;
            (void)write(pipe_ends_[1], &byte, 1);
        }
    }

    blocking_call call_;
    std::atomic<std::uint32_t> word_{0};
    std::array<int, 2> pipe_ends_{-1, -1};
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

const system_call_view& view_of(blocking_call call) {
    static std::mutex lock;
    static std::map<blocking_call, system_call_view> views;
    // Held during the observation too, so a second caller waits for the result instead of starting
    // another observer. Map entries stay in place, which keeps the returned references valid after
    // later insertions.
    const std::lock_guard<std::mutex> hold(lock);
    const auto known = views.find(call);
    if (known != views.end()) {
        return known->second;
    }
    blocked_observer observer(call);
    return views.emplace(call, observer.observe()).first->second;
}

// Compares the call number alone; neither the argument nor the scheduler state is looked at.
bool blocked_in(pid_t tid, blocking_call call) {
    return current_system_call(tid).number == view_of(call).number;
}

pid_t ended_thread_id() {
    std::atomic<pid_t> tid{0};
    std::thread([&tid] { tid.store(static_cast<pid_t>(syscall(SYS_gettid))); }).join();
    const pid_t ended = tid.load();
    EXPECT_TRUE(eventually([ended] { return scheduler_state(ended) == '\0'; }))
        << "thread " << ended << " is still listed after it was joined";
    return ended;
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
        // Set once the body has returned, as the thread's last access to this object.
        done_.store(true);
    });
    while (tid_.load() == 0) {
        std::this_thread::yield();
    }
}

test_thread::~test_thread() {
    // Joining only after finish succeeds keeps the wait bounded. Otherwise the thread is detached,
    // since destroying a joinable std::thread terminates the process. An abandoned thread is no
    // longer joinable and skips both branches.
    if (thread_.joinable() && finish()) {
        thread_.join();
    } else if (thread_.joinable()) {
        ADD_FAILURE() << "thread " << tid() << " did not finish";
        thread_.detach();
    }
}

bool is_parked(pid_t tid, const park_word_test& in_library) {
    // Fetched before the reading, because the first use may spend time on an observer and the
    // reading would be stale by then.
    const system_call_view& futex = view_of(blocking_call::futex_wait);
    const system_call call = current_system_call(tid);
    return call.number == futex.number && in_library(call.first_argument - futex.address_offset) &&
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
    // Detaching makes the destructor pass this thread by. It can be done once only, as detach
    // throws on a thread that is not joinable.
    thread_.detach();
}

test_thread::body blocks_then_counts_pending(const std::shared_ptr<pending_signal_count>& state) {
    return [state](test_thread& self) {
        const sigset_t only = only_signal(state->signal);
        pthread_sigmask(SIG_BLOCK, &only, nullptr);
        // Announced after the mask is in place, so a signal sent once this flag is seen stays
        // pending.
        state->blocked.store(true);
        // The stop flag is not consulted here, so count must be set before finish can succeed.
        while (!state->count.load()) {
            self.step();
        }
        const timespec no_wait{};
        int taken = 0;
        // Each call takes one pending instance, and the zero timeout ends the loop when none is
        // left. Three queued real-time signals count as 3, while a standard signal sent three
        // times is pending once and counts as 1.
        while (sigtimedwait(&only, nullptr, &no_wait) == state->signal) {
            ++taken;
        }
        state->taken.store(taken);
        test_thread::spin(self);
    };
}

}  // namespace velmar_linux
