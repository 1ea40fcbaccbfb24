// Handlers glibc's fork runs around the copy, registered the way
// pthread_atfork registers them but without it: glibc ships pthread_atfork as
// a piece of a static archive (libc_nonshared.a) built without the control
// flow marks the library's objects carry, and linking that piece in would
// strip the marks from libvelmar.so as a whole.
#ifndef VELMAR_PLATFORM_LINUX_FORK_HANDLERS_H
#define VELMAR_PLATFORM_LINUX_FORK_HANDLERS_H

namespace velmar::platform::linux_thread {

// Runs `before` in the forking thread before the copy, `in_parent` and
// `in_child` after it on either side; false if glibc could not keep them.
bool register_fork_handlers(void (*before)(), void (*in_parent)(), void (*in_child)());

}  // namespace velmar::platform::linux_thread

#endif  // VELMAR_PLATFORM_LINUX_FORK_HANDLERS_H
