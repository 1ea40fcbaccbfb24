#include "platform/linux/thread_anchor.h"

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/linux/kernel_calls.h"
#include "platform/linux/process_identity.h"
#include "platform/linux/procfs_text.h"

namespace velmar::platform::linux_thread {

namespace {

// Once the kernel is seen to lack thread pidfds, procfs anchors are used
// without asking again. Test builds can start out that way, so that the procfs
// path runs on any kernel.
#if defined(VELMAR_LINUX_PROCFS_ANCHORS_ONLY)
std::atomic<bool> thread_pidfds_missing{true};
#else
std::atomic<bool> thread_pidfds_missing{false};
#endif

// "/proc/self/task/", up to ten digits and a file name inside, written
// without the C library's formatting, which is neither needed nor free of
// locale and allocation.
constexpr std::size_t task_path_capacity = 40;
using task_path = std::array<char, task_path_capacity>;

task_path task_file(int tid, const char* name) {
    constexpr std::array<char, 16> prefix = {'/', 'p', 'r', 'o', 'c', '/', 's', 'e',
                                             'l', 'f', '/', 't', 'a', 's', 'k', '/'};
    task_path path{};
    std::size_t length = 0;
    for (const char c : prefix) {
        path[length++] = c;
    }
    std::array<char, 10> digits{};
    std::size_t count = 0;
    auto value = static_cast<unsigned>(tid);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        path[length++] = digits[--count];
    }
    for (const char* c = name; *c != '\0' && length + 1 < path.size(); ++c) {
        path[length++] = *c;
    }
    return path;  // zero-filled, so terminated
}

// A thread's status text from procfs, read whole into a fixed buffer.
using status_text = std::array<char, 4096>;

// Reads the status file open as `fd`, which it closes; false when nothing
// could be read.
bool read_status(int fd, status_text& text) {
    if (fd < 0) {
        return false;
    }
    text.fill('\0');  // what is read stays terminated
    std::size_t length = 0;
    for (;;) {
        const long got =
            linux_kernel::read_file(fd, text.data() + length, text.size() - 1 - length);
        if (got <= 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    linux_kernel::close_file(fd);
    return length > 0;
}

// Where the line that starts with `label` goes on after it; null when no line
// does.
const char* after_label(const char* text, const char* label) {
    for (const char* line = text; *line != '\0';) {
        const char* rest = nullptr;
        if (starts_with(line, label, &rest)) {
            return rest;
        }
        while (*line != '\0' && *line++ != '\n') {
        }
    }
    return nullptr;
}

// Whether the status says the thread has exited: a zombie (Z), or dead (X)
// on its way out.
bool shows_exited(const status_text& text) {
    const char* const state = after_label(text.data(), "State:\t");
    return state != nullptr && (*state == 'Z' || *state == 'X');
}

// The identifier the status's NSpid line ends with, the thread's in the
// innermost of the namespaces it lists (its own, and this process's); or
// whether there is no such line (kernels before 4.1, which name a thread by
// its identifier in the reader's namespace).
enum class named { this_thread, other_thread, no_line };

named whom_status_names(const status_text& text, int tid) {
    const char* cursor = after_label(text.data(), "NSpid:");
    if (cursor == nullptr) {
        return named::no_line;
    }
    std::uint64_t last = 0;
    while (*cursor == '\t' || *cursor == ' ') {
        while (*cursor == '\t' || *cursor == ' ') {
            ++cursor;
        }
        last = decimal_at(cursor);
    }
    return last == static_cast<std::uint64_t>(tid) ? named::this_thread : named::other_thread;
}

// The thread's directory in /proc/self/task, open; fd -1 when none is found,
// with exited set when the one found is of a thread that has exited.
struct task_directory {
    int fd = -1;
    int name = 0;  // the number procfs names it by
    bool exited = false;
};

// Whether the directory open as `fd` is the thread's own: its status names it,
// and what it says about the thread lands in `found`, which keeps fd if so.
bool take_if_named(int fd, int name, int tid, task_directory& found) {
    if (fd < 0) {
        return false;
    }
    status_text status{};
    const bool read =
        read_status(linux_kernel::open_file_at(fd, "status", O_RDONLY | O_CLOEXEC), status);
    const named whom = read ? whom_status_names(status, tid) : named::other_thread;
    if (whom == named::other_thread || (whom == named::no_line && name != tid)) {
        linux_kernel::close_file(fd);
        return false;
    }
    found = {.fd = fd, .name = name, .exited = shows_exited(status)};
    if (found.exited) {
        linux_kernel::close_file(fd);
        found.fd = -1;
    }
    return true;
}

// The kernel's layout of one directory entry (struct linux_dirent64): the
// record length, and the name, terminated.
constexpr std::size_t dirent_length_offset = 16;
constexpr std::size_t dirent_name_offset = 19;

// The directory of thread `tid` (this process's identifier) in /proc/self/task,
// which lists the threads of this process only: the one its identifier names
// where procfs is this namespace's, else the one whose status ends its NSpid
// line with it, looked for among them all.
task_directory find_task_directory(int tid) {
    task_directory found;
    constexpr int open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (take_if_named(linux_kernel::open_file(task_file(tid, "").data(), open_flags), tid, tid,
                      found)) {
        return found;
    }
    const int list = linux_kernel::open_file("/proc/self/task", open_flags);
    if (list < 0) {
        return found;
    }
    alignas(8) std::array<char, 2048> entries{};
    bool searching = true;
    for (long got = 0; searching && (got = linux_kernel::read_directory(list, entries.data(),
                                                                        entries.size())) > 0;) {
        for (std::size_t at = 0;
             searching && at + dirent_name_offset < static_cast<std::size_t>(got);) {
            std::uint16_t length = 0;
            std::memcpy(&length, entries.data() + at + dirent_length_offset, sizeof length);
            const char* const entry_name = entries.data() + at + dirent_name_offset;
            const char* end = entry_name;
            const auto number = static_cast<int>(decimal_at(end));
            if (*end == '\0' && number > 0 && number != tid) {
                searching = !take_if_named(linux_kernel::open_file_at(list, entry_name, open_flags),
                                           number, tid, found);
            }
            at += length == 0 ? static_cast<std::size_t>(got) : length;
        }
    }
    linux_kernel::close_file(list);
    return found;
}

// ESRCH is the one answer about the thread itself. Anything else is about the
// call: kernels before 6.9 reject the flag (EINVAL), before 5.3 the call
// (ENOSYS), and a system call filter may refuse either with any error at all
// (EPERM, EACCES, ...). Then procfs anchors serve instead, from now on unless
// the error was a passing shortage of descriptors or memory.
bool means_no_such_thread(int error) {
    return error == ESRCH;
}

bool is_passing_shortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN;
}

void note_pidfds_refused(int error) {
    if (!is_passing_shortage(error)) {
        thread_pidfds_missing.store(true, std::memory_order_relaxed);
    }
}

// The file the anchor's descriptor is open on, which each later use checks
// the number still names. Left 0 where the kernel will not tell (a system
// call filter): the number is then taken as it is.
void note_bound_file(thread_anchor& anchor) {
    if (!linux_kernel::file_identity(anchor.fd, anchor.device, anchor.inode)) {
        anchor.device = 0;
        anchor.inode = 0;
    }
}

bool names_bound_file(const thread_anchor& anchor, int fd) {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    return anchor.inode == 0 || (linux_kernel::file_identity(fd, device, inode) &&
                                 device == anchor.device && inode == anchor.inode);
}

// A new descriptor of the file the anchor bound, in the caller's table; -1
// when there is none. A pidfd opened for the identifier now is of the same
// file only while the same thread holds it; a task directory opened again is
// the same only while procfs has kept it, which it does at least while a
// descriptor of it is open anywhere and the thread lives.
int reopen(const thread_anchor& anchor) {
    int fd = -1;
    if (anchor.is_pidfd) {
        fd = linux_kernel::open_thread_pidfd(anchor.tid);
    } else if (anchor.task_name != 0) {
        fd = linux_kernel::open_file(task_file(anchor.task_name, "").data(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd >= 0 && !names_bound_file(anchor, fd)) {
        linux_kernel::close_file(fd);
        fd = -1;
    }
    return fd;
}

enum class bind_outcome { bound, no_such_thread, refused };

bind_outcome bind_pidfd(int tid, thread_anchor& anchor) {
    const int pidfd = linux_kernel::open_thread_pidfd(tid);
    if (pidfd < 0) {
        if (means_no_such_thread(errno)) {
            return bind_outcome::no_such_thread;
        }
        note_pidfds_refused(errno);
        return bind_outcome::refused;
    }
    // The pidfd may name another process's thread. Asked in this order, the
    // answers are about one thread: the pidfd's thread was alive after the
    // identifier was seen to belong to this process, so it held the identifier
    // throughout.
    if (!linux_kernel::signal_own_thread(own_process_id(), tid, 0, nullptr)) {
        linux_kernel::close_file(pidfd);
        return bind_outcome::no_such_thread;
    }
    if (!linux_kernel::signal_thread_pidfd(pidfd, 0, nullptr)) {
        const int error = errno;
        linux_kernel::close_file(pidfd);
        if (means_no_such_thread(error)) {
            return bind_outcome::no_such_thread;
        }
        note_pidfds_refused(error);
        return bind_outcome::refused;
    }
    // A zombie takes all of the above: only its state shows that it has
    // exited. Its directory, if procfs shows one, is also where the anchor
    // reads the thread's state later.
    const task_directory directory = find_task_directory(tid);
    if (directory.exited) {
        linux_kernel::close_file(pidfd);
        return bind_outcome::no_such_thread;
    }
    if (directory.fd >= 0) {
        linux_kernel::close_file(directory.fd);
    }
    anchor = {
        .fd = pidfd, .tid = tid, .task_name = directory.name, .is_pidfd = true, .bound = true};
    note_bound_file(anchor);
    return bind_outcome::bound;
}

bool bind_task_directory(int tid, thread_anchor& anchor) {
    const task_directory directory = find_task_directory(tid);
    if (directory.fd < 0) {
        return false;
    }
    anchor = {.fd = directory.fd, .tid = tid, .task_name = directory.name, .bound = true};
    note_bound_file(anchor);
    return true;
}

}  // namespace

bool bind_anchor(int tid, thread_anchor& anchor) {
    if (tid <= 0) {
        return false;
    }
    if (!thread_pidfds_missing.load(std::memory_order_relaxed)) {
        switch (bind_pidfd(tid, anchor)) {
            case bind_outcome::bound:
                return true;
            case bind_outcome::no_such_thread:
                return false;
            case bind_outcome::refused:
                break;
        }
    }
    return bind_task_directory(tid, anchor);
}

namespace {

// The anchor's descriptor as the calling thread's table has it, for one use:
// the anchor's own where its number still names the file bound, else a new
// one of that file, closed again after the use. None (-1) once neither is to
// be had: the thread has ended, as far as the anchor can tell.
class descriptor_in_use {
  public:
    explicit descriptor_in_use(const thread_anchor& anchor) {
        if (!anchor.bound) {
            return;
        }
        if (names_bound_file(anchor, anchor.fd)) {
            fd_ = anchor.fd;
            return;
        }
        fd_ = reopen(anchor);
        reopened_ = fd_ >= 0;
    }
    ~descriptor_in_use() {
        if (reopened_) {
            linux_kernel::close_file(fd_);
        }
    }
    descriptor_in_use(const descriptor_in_use&) = delete;
    descriptor_in_use& operator=(const descriptor_in_use&) = delete;
    descriptor_in_use(descriptor_in_use&&) = delete;
    descriptor_in_use& operator=(descriptor_in_use&&) = delete;

    [[nodiscard]] int fd() const { return fd_; }

  private:
    int fd_ = -1;
    bool reopened_ = false;
};

bool holds_identifier(const thread_anchor& anchor, const descriptor_in_use& descriptor) {
    if (descriptor.fd() < 0) {
        return false;
    }
    if (anchor.is_pidfd) {
        if (linux_kernel::signal_thread_pidfd(descriptor.fd(), 0, nullptr)) {
            return true;
        }
        if (errno == ESRCH) {
            return false;
        }
        // Refused (a system call filter): the pidfd itself tells, readable
        // once its thread has ended. Asking by identifier instead would take
        // a new thread that was given the number for the ended one.
        return !linux_kernel::readable_now(anchor.fd);
    }
    // Procfs revalidates every lookup inside the directory against the thread
    // it belongs to, and fails it once that thread has ended.
    return linux_kernel::file_exists_at(descriptor.fd(), "stat");
}

// The anchored thread's status file, open; -1 when procfs shows none.
int open_status(const thread_anchor& anchor, const descriptor_in_use& descriptor) {
    if (!anchor.is_pidfd) {
        return descriptor.fd() < 0
                   ? -1
                   : linux_kernel::open_file_at(descriptor.fd(), "status", O_RDONLY | O_CLOEXEC);
    }
    return anchor.task_name == 0
               ? -1
               : linux_kernel::open_file(task_file(anchor.task_name, "/status").data(),
                                         O_RDONLY | O_CLOEXEC);
}

}  // namespace

bool anchor_holds_identifier(const thread_anchor& anchor) {
    const descriptor_in_use descriptor(anchor);
    return holds_identifier(anchor, descriptor);
}

bool anchor_seen_alive(const thread_anchor& anchor) {
    if (!anchor.bound) {
        return false;
    }
    return anchor.is_pidfd ? linux_kernel::signal_thread_pidfd(anchor.fd, 0, nullptr)
                           : linux_kernel::file_exists_at(anchor.fd, "stat");
}

bool anchor_alive(const thread_anchor& anchor) {
    const descriptor_in_use descriptor(anchor);
    if (!holds_identifier(anchor, descriptor)) {
        return false;
    }
    // A pidfd's thread that held its identifier a moment ago is the one the
    // file is read for, unless it has ended since, when the answer is no
    // matter.
    status_text status{};
    return !read_status(open_status(anchor, descriptor), status) || !shows_exited(status);
}

send_result send_to_anchor(const thread_anchor& anchor, siginfo_t& info) {
    if (!anchor.bound) {
        return send_result::thread_ended;
    }
    const int signal = info.si_signo;
    const int process = own_process_id();
    if (linux_kernel::signal_own_thread(process, anchor.tid, signal, &info)) {
        return send_result::sent;
    }
    if (errno == ESRCH) {
        return send_result::thread_ended;
    }
    // Bare: the kernel keeps one pending instance of a standard signal beyond
    // the limit on queued ones, and a filter that refuses the calls carrying
    // a value may let this one through.
    if (linux_kernel::signal_own_thread(process, anchor.tid, signal, nullptr)) {
        return send_result::sent;
    }
    return errno == ESRCH ? send_result::thread_ended : send_result::not_sent;
}

namespace {

// The SigPnd mask of the status file open as `fd`, which it closes.
bool read_pending_mask(int fd, std::uint64_t& mask) {
    status_text text{};
    if (!read_status(fd, text)) {
        return false;
    }
    const char* const digits = after_label(text.data(), "SigPnd:\t");
    if (digits == nullptr) {
        return false;
    }
    const char* end = digits;
    mask = hex_at(end);
    return end != digits;
}

}  // namespace

// /proc/thread-self (Linux 3.17) names the calling thread whatever namespace
// procfs belongs to.
bool own_pending_mask(std::uint64_t& mask) {
    const int fd = linux_kernel::open_file("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
    return read_pending_mask(
        fd >= 0 ? fd
                : linux_kernel::open_file(
                      task_file(linux_kernel::current_thread_id(), "/status").data(),
                      O_RDONLY | O_CLOEXEC),
        mask);
}

pending_answer signal_pending_for(const thread_anchor& anchor, int shown_as) {
    const descriptor_in_use descriptor(anchor);
    std::uint64_t mask = 0;
    // A pidfd's thread that still lives held the identifier while the file
    // was read, so the file was its own.
    if (!read_pending_mask(open_status(anchor, descriptor), mask) ||
        (anchor.is_pidfd && !holds_identifier(anchor, descriptor))) {
        return pending_answer::unknown;
    }
    const std::uint64_t bit = std::uint64_t{1} << static_cast<unsigned>(shown_as - 1);
    return (mask & bit) != 0 ? pending_answer::pending : pending_answer::not_pending;
}

void release_anchor(thread_anchor& anchor) {
    // A number that names another file now is the host's to close.
    if (anchor.bound && names_bound_file(anchor, anchor.fd)) {
        linux_kernel::close_file(anchor.fd);
    }
    anchor = {};
}

}  // namespace velmar::platform::linux_thread
