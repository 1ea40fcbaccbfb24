// A descriptor that stays bound to one thread of this process for as long as
// it is open, whatever the kernel later does with that thread's identifier.
//
// Where the kernel has thread pidfds (Linux 6.9 and later) the anchor is one.
// Elsewhere it is the thread's directory in /proc/self/task, which procfs
// keeps bound to the thread it was opened for: once that thread has ended,
// nothing can be looked up inside it any more, even when a new thread has the
// same number.
//
// Signals go out by identifier, to a thread of this process only: never
// through the descriptor, which is the host's to take away. It may close it
// and reuse the number (close_range before it starts a program, say), dup2
// another file over it, or call from a thread with a descriptor table of its
// own, in which the number means something else; a pidfd of a child process
// there would take the signal to the child. A signal by identifier may reach
// a new thread that was given an ended thread's number: the suspend looks at
// the anchor once the signal is out (anchor_seen_alive), and lets go of
// whatever parked for a thread that has ended.
//
// Everything else the anchor answers goes through a check that its number
// still names the file bound, by device and inode; where it does not, a new
// descriptor of the same file is opened in the caller's table for that use. A
// pidfd's file is its thread's for good (a pidfd of the same thread is of the
// same file, another thread's never), so this finds the thread exactly; a task
// directory's file is the same only while procfs keeps it, and the thread is
// taken as ended otherwise. A number that names another file is never closed.
//
// A thread has ended once it has exited, though it may linger as a zombie: a
// main thread that called pthread_exit stays one until the process ends, and
// its pidfd, its directory and a signal sent to it are all taken as for a
// thread that runs. Its state in procfs tells.
//
// Procfs names the directory by the thread's identifier in the pid namespace
// procfs belongs to. That is usually this process's, but a process in a pid
// namespace of its own whose /proc is its parent's (entered without mounting
// a procfs) finds its threads there under their outer identifiers: the
// directory is found by the thread's NSpid line, which lists its identifiers
// from procfs's namespace down to its own. Signals by identifier take this
// process's own.
#ifndef VELMAR_PLATFORM_LINUX_THREAD_ANCHOR_H
#define VELMAR_PLATFORM_LINUX_THREAD_ANCHOR_H

#include <csignal>
#include <cstdint>

namespace velmar::platform::linux_thread {

// All zero when it holds no descriptor, so that the thread table is
// zero-initialised and costs a load no page of initialised data.
struct thread_anchor {
    int fd = 0;
    int tid = 0;  // the thread's identifier when it was bound, in this process's namespace
    // The number procfs names its /proc/self/task directory by; 0 when none
    // was found.
    int task_name = 0;
    // The file fd was open on when bound; both 0 when the kernel would not tell.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool is_pidfd = false;
    bool bound = false;  // fd is the anchor's own
};

// Binds `anchor` to the thread of this process whose identifier is `tid` now;
// false when no thread of this process has that identifier.
bool bind_anchor(int tid, thread_anchor& anchor);

// Whether the anchored thread is still alive: it has not exited.
bool anchor_alive(const thread_anchor& anchor);

// Whether the anchored thread still holds its identifier: it has not been
// reaped, zombie or not.
bool anchor_holds_identifier(const thread_anchor& anchor);

// A look at the anchored thread through the descriptor's number as it
// stands, with one system call: true when that shows a live thread. The
// number is checked to be the anchor's own only where this answers no, so
// a host that has put another live pidfd (or task directory) in its place
// is taken at its word here; anchor_holds_identifier checks first.
bool anchor_seen_alive(const thread_anchor& anchor);

enum class send_result {
    sent,
    thread_ended,  // no thread of this process holds the identifier: nothing was sent
    not_sent,      // the kernel refused every way
};

// Sends the signal that `info` describes to the thread of this process that
// holds the anchor's identifier: with its value where the kernel takes one,
// bare where it refuses (a system call filter, or the limit on queued
// signals), so that a standard signal still arrives, without its value.
send_result send_to_anchor(const thread_anchor& anchor, siginfo_t& info);

enum class pending_answer { pending, not_pending, unknown };

// Whether a signal waits in the anchored thread's own queue, as procfs shows
// it (SigPnd), where it appears as signal `shown_as`; unknown when the thread
// has ended or procfs cannot tell.
pending_answer signal_pending_for(const thread_anchor& anchor, int shown_as);

// The signals pending in the calling thread's own queue, as procfs shows them
// (bit n - 1 for signal n); false when procfs cannot tell. A kernel shows each
// signal by its own number. A user-mode emulator (qemu-user) shows the host
// signal it maps its guest's signal onto, which may be another number.
bool own_pending_mask(std::uint64_t& mask);

// Closes the descriptor, unless its number names another file now.
void release_anchor(thread_anchor& anchor);

}  // namespace velmar::platform::linux_thread

#endif  // VELMAR_PLATFORM_LINUX_THREAD_ANCHOR_H
