#include "platform/linux/fork_handlers.h"

// glibc's registration, exported by libc.so.6 on every architecture since
// 2.3.2; pthread_atfork is a one-line call of it. The last argument names the
// object the handlers belong to, for withdrawing them when it is unloaded,
// which libvelmar.so never is (-z nodelete).
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __register_atfork(void (*before)(), void (*in_parent)(), void (*in_child)(),
                                 void* owner);

namespace velmar::platform::linux_thread {

namespace {

// Its address is the key of the library's handlers.
char handlers_owner = 0;

}  // namespace

bool register_fork_handlers(void (*before)(), void (*in_parent)(), void (*in_child)()) {
    return __register_atfork(before, in_parent, in_child, &handlers_owner) == 0;
}

}  // namespace velmar::platform::linux_thread
