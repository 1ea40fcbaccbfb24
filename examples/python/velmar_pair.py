#!/usr/bin/env python3
"""Pauses and continues two threads of a Python program through libvelmar.so,
called with ctypes.

Each worker thread counts the bytes that arrive on its own pipe. While the
pair is suspended, a byte written to each pipe waits unread; once the pair is
resumed, both threads take theirs. The threads are named to the library by
threading.get_native_id(), their kernel thread identifiers.

A Python thread must be paused where it has let go of the interpreter's lock,
as these are, waiting in os.read: a thread paused while it holds the lock
would stop every other Python thread with it.

Usage: velmar_pair.py [LIBRARY]
LIBRARY is the path of libvelmar.so.1; without it, the loader looks for
libvelmar.so.1 where it looks for every library (LD_LIBRARY_PATH, ld.so.conf).
Prints each call and its result; exits 0 only when every step went as shown.
"""

import ctypes
import os
import sys
import threading
import time

WAIT_SECONDS = 10.0
SYS_READ = 0  # x86-64's number for read(2), as /proc/self/task/*/syscall gives it


def load(path):
    """The five entry points, each taking and returning doubles."""
    library = ctypes.CDLL(path)
    for name in ("_Velmar_GetProcess_", "_Velmar_Discard_", "velmar_suspend", "velmar_resume"):
        getattr(library, name).argtypes = []
        getattr(library, name).restype = ctypes.c_double
    library._Velmar_Open_.argtypes = [ctypes.c_double, ctypes.c_double]
    library._Velmar_Open_.restype = ctypes.c_double
    return library


class Counter(threading.Thread):
    """Counts the '+' bytes written to its pipe, until a 'q' comes."""

    def __init__(self):
        super().__init__(daemon=True)
        self.read_end, self.write_end = os.pipe()
        self.count = 0
        self.thread_id = None
        self.started = threading.Event()

    def run(self):
        self.thread_id = threading.get_native_id()
        self.started.set()
        while os.read(self.read_end, 1) == b"+":
            self.count += 1

    def send(self, byte):
        os.write(self.write_end, byte)

    def waits_in_read(self):
        try:
            with open(f"/proc/self/task/{self.thread_id}/syscall") as status:
                return status.read().split()[0] == str(SYS_READ)
        except OSError:
            return False


def eventually(condition):
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.001)
    return True


def main(argv):
    velmar = load(argv[1] if len(argv) > 1 else "libvelmar.so.1")
    failures = []

    def show(call, result, expected):
        good = result == expected
        print(f"{call:<34} = {result}{'' if good else f'   (expected {expected})'}")
        if not good:
            failures.append(call)

    show("_Velmar_GetProcess_()", velmar._Velmar_GetProcess_(), float(os.getpid()))
    show("velmar_suspend() before any pair", velmar.velmar_suspend(), 0.0)

    first, second = Counter(), Counter()
    for counter in (first, second):
        counter.start()
        counter.started.wait()
    # Paused where they wait for a byte, outside the interpreter's lock.
    if not eventually(lambda: first.waits_in_read() and second.waits_in_read()):
        print("the two threads never came to wait in os.read")
        return 1
    print(f"threads {first.thread_id} and {second.thread_id} wait for bytes")

    show(f"_Velmar_Open_({first.thread_id}, {second.thread_id})",
         velmar._Velmar_Open_(first.thread_id, second.thread_id), 1.0)
    show("velmar_suspend()", velmar.velmar_suspend(), 1.0)
    first.send(b"+")
    second.send(b"+")
    time.sleep(0.2)
    print(f"while suspended, bytes counted: {first.count} and {second.count}")
    if first.count or second.count:
        failures.append("a suspended thread counted its byte")
    show("velmar_suspend() again", velmar.velmar_suspend(), 0.0)

    show("velmar_resume()", velmar.velmar_resume(), 1.0)
    if not eventually(lambda: first.count == 1 and second.count == 1):
        failures.append("a resumed thread did not count its byte")
    print(f"once resumed, bytes counted: {first.count} and {second.count}")
    show("velmar_resume() again", velmar.velmar_resume(), 0.0)
    show("_Velmar_Discard_()", velmar._Velmar_Discard_(), 1.0)

    for counter in (first, second):
        counter.send(b"q")
        counter.join(WAIT_SECONDS)
    print("paused and continued both threads" if not failures else f"FAILED: {failures}")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
