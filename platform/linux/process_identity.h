// This process's identifier without a system call once it is known.
//
// The kernel's answer is kept in a page of its own that the kernel hands a
// forked child zero-filled (MADV_WIPEONFORK, Linux 4.14): every child, whether
// fork ran the atfork handlers or not (_Fork, a clone of its own), starts out
// not knowing and asks. Where the kernel cannot wipe the page, or procfs does
// not list it as wiped (an emulator may accept the advice and ignore it),
// nothing is kept and every answer is asked for.
#ifndef VELMAR_PLATFORM_LINUX_PROCESS_IDENTITY_H
#define VELMAR_PLATFORM_LINUX_PROCESS_IDENTITY_H

namespace velmar::platform::linux_thread {

int own_process_id();

// From a signal handler: the kept answer, or the kernel's; keeps nothing.
int own_process_id_in_handler();

// In a forked child, from the atfork handler: learns the child's own.
void relearn_process_id_in_child();

}  // namespace velmar::platform::linux_thread

#endif  // VELMAR_PLATFORM_LINUX_PROCESS_IDENTITY_H
