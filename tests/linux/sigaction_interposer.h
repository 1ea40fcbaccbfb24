// The test program's own sigaction. The program exports it, so the library's
// calls reach it before glibc's; it passes every call on. Armed, it lets a
// host get to a signal the library chooses among first: it installs the host's
// disposition for that signal just after the library has looked at it and
// seen it free, or just before the library installs its handler there, the
// window in which a host's thread could do the same.
#ifndef VELMAR_TESTS_LINUX_SIGACTION_INTERPOSER_H
#define VELMAR_TESTS_LINUX_SIGACTION_INTERPOSER_H

#include <cstdint>
#include <functional>

namespace velmar_linux {

// Whether a return address lies in the library.
using library_address_test = std::function<bool(std::uintptr_t)>;

// Arms the interposer for the library's next call about `signal` while its
// disposition is the default.
void race_library_with(library_address_test in_library, int signal, void (*host_disposition)(int));

// The signal the host's disposition went to; 0 while the race has not run.
int raced_signal();

}  // namespace velmar_linux

#endif  // VELMAR_TESTS_LINUX_SIGACTION_INTERPOSER_H
