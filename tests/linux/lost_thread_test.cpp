// A host that does things to the library's descriptors behind its back:
// closes them (close_range(3, ~0U) before it starts a program, say) or
// replaces them with dup2, so that the numbers the library holds name the
// host's own files, pidfds of its children among them; or opens the pair
// from a thread with a descriptor table of its own (unshare(CLONE_FILES)), in
// which the other threads' numbers mean something else. The library must
// signal no process but its own and close no descriptor but its own, and
// still park the threads it opened from any thread.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace velmar_linux {
namespace {

// The descriptors open in the table of the calling thread, asked number by
// number: listing /proc/thread-self/fd would open one more, whose number
// varies from list to list.
std::set<int> open_descriptors() {
    constexpr int highest_looked_at = 4096;
    std::set<int> found;
    for (int fd = 0; fd < highest_looked_at; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) {
            found.insert(fd);
        }
    }
    return found;
}

std::set<int> opened_since(const std::set<int>& before) {
    std::set<int> opened;
    for (const int fd : open_descriptors()) {
        if (!before.contains(fd)) {
            opened.insert(fd);
        }
    }
    return opened;
}

// The file a descriptor is open on, by device and inode; 0 when it is closed.
ino_t inode_of(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// A child process of the host that blocks every signal, so that whatever is
// sent to it stays pending, where procfs shows it.
class signal_catching_child {
  public:
    signal_catching_child() {
        std::array<int, 2> ready{-1, -1};
        if (pipe(ready.data()) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            sigset_t all{};
            sigfillset(&all);
            sigprocmask(SIG_BLOCK, &all, nullptr);
            const char byte = 1;
            (void)write(ready[1], &byte, 1);
            for (;;) {
                pause();
            }
        }
        char byte = 0;
        ready_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        close(ready[1]);
    }
    ~signal_catching_child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    signal_catching_child(const signal_catching_child&) = delete;
    signal_catching_child& operator=(const signal_catching_child&) = delete;
    signal_catching_child(signal_catching_child&&) = delete;
    signal_catching_child& operator=(signal_catching_child&&) = delete;

    [[nodiscard]] bool ready() const { return ready_; }

    // A descriptor of the host's own that names the child: a pidfd where the
    // kernel gives one, else a plain file.
    [[nodiscard]] int host_descriptor() const {
        const long pidfd = syscall(SYS_pidfd_open, pid_, 0);
        return pidfd >= 0 ? static_cast<int>(pidfd) : open("/dev/null", O_RDONLY | O_CLOEXEC);
    }

    // The signals pending for it, as procfs shows them: empty when none.
    [[nodiscard]] std::string pending() const {
        std::ifstream file("/proc/" + std::to_string(pid_) + "/status");
        std::string found;
        for (std::string line; std::getline(file, line);) {
            for (const char* label : {"SigPnd:", "ShdPnd:"}) {
                if (line.rfind(label, 0) == 0 &&
                    line.find_first_not_of("0\t ", std::string(label).size()) !=
                        std::string::npos) {
                    found += line + " ";
                }
            }
        }
        return found;
    }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

enum class reuse { closed_then_reopened, replaced_with_dup2 };

struct reuse_case {
    const char* name;
    reuse how;
};

void PrintTo(const reuse_case& c, std::ostream* out) {
    *out << c.name;
}

// Puts a descriptor of the host's, naming the child, at each of `numbers`;
// the host's descriptors, number by number.
std::map<int, int> take_numbers(const std::set<int>& numbers, reuse how,
                                const signal_catching_child& child) {
    std::map<int, int> host;
    std::vector<int> extra;
    if (how == reuse::replaced_with_dup2) {
        const int own = child.host_descriptor();
        for (const int number : numbers) {
            host[number] = dup2(own, number);
        }
        extra.push_back(own);
    } else {
        for (const int number : numbers) {
            close(number);
        }
        // New descriptors take the lowest free numbers: the library's old
        // ones, and any lower the host had free.
        while (host.size() < numbers.size() && extra.size() < 256) {
            const int fd = child.host_descriptor();
            (numbers.contains(fd) ? host[fd] : extra.emplace_back()) = fd;
        }
    }
    for (const int fd : extra) {
        close(fd);
    }
    return host;
}

class reused_descriptor_test : public host_test,
                               public ::testing::WithParamInterface<reuse_case> {};

TEST_P(reused_descriptor_test, TheHostsDescriptorsInTheirPlaceAreNeitherSignalledNorClosed) {
    ASSERT_NE(park_signal_in_use(), 0);
    const test_thread& a = start_thread();
    const test_thread& b = start_thread();
    const std::set<int> before = open_descriptors();
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    const std::set<int> library = opened_since(before);
    ASSERT_FALSE(library.empty()) << "the library holds no descriptor for its threads";
    const signal_catching_child child;
    ASSERT_TRUE(child.ready());

    const std::map<int, int> host = take_numbers(library, GetParam().how, child);
    ASSERT_EQ(host.size(), library.size());
    std::map<int, ino_t> files;
    for (const auto& [number, fd] : host) {
        ASSERT_EQ(fd, number);
        files[number] = inode_of(fd);
    }

    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_EQ(child.pending(), "") << "the library signalled the host's child";
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(a.moves_eventually());
    EXPECT_TRUE(b.moves_eventually());
    ASSERT_EQ(velmar.discard(), 1.0);
    for (const auto& [number, inode] : files) {
        EXPECT_EQ(inode_of(number), inode) << "the library closed the host's descriptor " << number;
    }

    // Opened again, the threads are the library's own once more.
    ASSERT_EQ(velmar.open(a.id_value(), b.id_value()), 1.0);
    ASSERT_EQ(velmar.suspend(), 1.0);
    EXPECT_TRUE(a.parks_eventually());
    EXPECT_TRUE(b.parks_eventually());
    ASSERT_EQ(velmar.resume(), 1.0);
    EXPECT_TRUE(a.moves_eventually());
    EXPECT_TRUE(b.moves_eventually());
    EXPECT_EQ(child.pending(), "") << "the library signalled the host's child";
    for (const auto& [number, fd] : host) {
        close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(
    lost_thread, reused_descriptor_test,
    ::testing::Values(reuse_case{"closed_then_reopened", reuse::closed_then_reopened},
                      reuse_case{"replaced_with_dup2", reuse::replaced_with_dup2}),
    [](const auto& info) { return std::string(info.param.name); });

// A host thread that unshares its descriptor table, opens the pair there and
// stays: its table holds the library's descriptors, which the other threads'
// tables do not.
class opener_with_own_descriptors {
  public:
    explicit opener_with_own_descriptors(const velmar_library& velmar, double first, double second)
        : thread_([this, &velmar, first, second] {
              const bool unshared = unshare(CLONE_FILES) == 0;
              const std::set<int> before = open_descriptors();
              opened_ = unshared && velmar.open(first, second) == 1.0;
              library_ = opened_since(before);
              done_.store(true);
              while (!leave_.load()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {
        while (!done_.load()) {
            std::this_thread::yield();
        }
    }
    ~opener_with_own_descriptors() {
        leave_.store(true);
        thread_.join();
    }
    opener_with_own_descriptors(const opener_with_own_descriptors&) = delete;
    opener_with_own_descriptors& operator=(const opener_with_own_descriptors&) = delete;
    opener_with_own_descriptors(opener_with_own_descriptors&&) = delete;
    opener_with_own_descriptors& operator=(opener_with_own_descriptors&&) = delete;

    [[nodiscard]] bool opened() const { return opened_; }
    // The descriptors the library opened in the opener's table.
    [[nodiscard]] const std::set<int>& library() const { return library_; }

  private:
    bool opened_ = false;
    std::set<int> library_;
    std::atomic<bool> done_{false};
    std::atomic<bool> leave_{false};
    std::thread thread_;
};

using lost_thread_test = host_test;

TEST_F(lost_thread_test, APairOpenedByAThreadWithItsOwnDescriptorsParksFromAnotherThread) {
    ASSERT_NE(park_signal_in_use(), 0);
    const test_thread& a = start_thread();
    const test_thread& b = start_thread();
    const opener_with_own_descriptors opener(velmar, a.id_value(), b.id_value());
    ASSERT_TRUE(opener.opened()) << "unshare(CLONE_FILES) or Open failed";
    // This thread's table holds files of its own at the library's numbers.
    std::map<int, ino_t> files;
    for (const int number : opener.library()) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(dup2(fd, number), number);
        close(fd);
        files[number] = inode_of(number);
    }

    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(velmar.suspend(), 1.0);
        ASSERT_TRUE(a.parks_eventually()) << "round " << round;
        ASSERT_TRUE(b.parks_eventually()) << "round " << round;
        ASSERT_EQ(velmar.resume(), 1.0);
        EXPECT_TRUE(a.moves_eventually()) << "round " << round;
        EXPECT_TRUE(b.moves_eventually()) << "round " << round;
    }
    ASSERT_EQ(velmar.discard(), 1.0);
    for (const auto& [number, inode] : files) {
        EXPECT_EQ(inode_of(number), inode)
            << "the library closed this thread's descriptor " << number;
        close(number);
    }
}

}  // namespace
}  // namespace velmar_linux
