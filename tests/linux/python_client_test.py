"""A host that no one here wrote: Python's ctypes loads libvelmar.so, calls
the five names with doubles, and parks two threads of the interpreter, one in
time.sleep and one waiting on an event, without stopping the interpreter.

Usage: python_client_test.py LIBRARY
"""

import ctypes
import math
import os
import sys
import threading
import time

SYS_FUTEX = 202
SLEEP_CALLS = {7, 23, 35, 230, 270, 271}  # poll, select, nanosleep, clock_nanosleep, ...
SLEEP_SECONDS = 3.0
GUARD_SECONDS = 30.0

failures = []
checks = 0


def check(condition, what):
    global checks
    checks += 1
    print(("ok      " if condition else "FAILED  ") + what)
    if not condition:
        failures.append(what)


def eventually(condition):
    give_up = time.monotonic() + GUARD_SECONDS
    while not condition():
        if time.monotonic() > give_up:
            return False
        time.sleep(0.001)
    return True


def task_file(tid, name):
    try:
        with open(f"/proc/self/task/{tid}/{name}") as f:
            return f.read()
    except OSError:
        return ""


def library_ranges(path):
    """The library's memory: its file's mappings, and the anonymous ones right
    after the last of them, where the loader puts its zero-initialised data
    (split in two or three where the library marks a page wiped on fork)."""
    real = os.path.realpath(path)
    ranges = []
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.split()
            start, end = (int(x, 16) for x in fields[0].split("-"))
            if len(fields) >= 6 and fields[5] == real:
                ranges.append((start, end))
            elif len(fields) == 5 and ranges and ranges[-1][1] == start:
                ranges.append((start, end))
    return ranges


def system_call(tid):
    fields = task_file(tid, "syscall").split()
    if not fields or fields[0] == "running":
        return -1, 0
    return int(fields[0]), int(fields[1], 16) if len(fields) > 1 else 0


def parked(tid, ranges):
    number, address = system_call(tid)
    state = task_file(tid, "stat").rpartition(")")[2].split()
    return (number == SYS_FUTEX and any(s <= address < e for s, e in ranges)
            and state[:1] == ["S"])


def load(path):
    library = ctypes.CDLL(path)
    for name in ("_Velmar_GetProcess_", "_Velmar_Discard_", "velmar_suspend", "velmar_resume"):
        function = getattr(library, name)
        function.restype = ctypes.c_double
        function.argtypes = []
    library._Velmar_Open_.restype = ctypes.c_double
    library._Velmar_Open_.argtypes = [ctypes.c_double, ctypes.c_double]
    return library


class Sleeper(threading.Thread):
    """Blocked in time.sleep, or waiting on an event, with the GIL released."""

    def __init__(self, wait):
        super().__init__(daemon=True)
        self.wait = wait
        self.native_id_ready = threading.Event()
        self.release = threading.Event()
        self.slept = None

    def run(self):
        self.native_id_ready.set()
        started = time.monotonic()
        if self.wait == "sleep":
            time.sleep(SLEEP_SECONDS)
        else:
            self.release.wait(GUARD_SECONDS)
        self.slept = time.monotonic() - started


def main(path):
    velmar = load(path)
    check(velmar._Velmar_GetProcess_() == float(os.getpid()), "_Velmar_GetProcess_ is getpid")
    check(velmar.velmar_suspend() == 0.0, "suspend before any pair is refused")
    check(velmar.velmar_resume() == 0.0, "resume before any pair is refused")
    check(velmar._Velmar_Discard_() == 1.0, "_Velmar_Discard_ answers 1.0")
    check(velmar._Velmar_Open_(math.nan, math.inf) == 1.0, "Open of NaN and infinity answers 1.0")
    check(velmar.velmar_suspend() == 1.0 and velmar.velmar_resume() == 1.0,
          "a pair of no threads is suspended and resumed")

    sleeping = Sleeper("sleep")
    waiting = Sleeper("event")
    for thread in (sleeping, waiting):
        thread.start()
        thread.native_id_ready.wait()
    a, b = sleeping.native_id, waiting.native_id
    check(eventually(lambda: system_call(a)[0] in SLEEP_CALLS), "the first thread sleeps")
    check(eventually(lambda: system_call(b)[0] == SYS_FUTEX), "the second thread waits")
    ranges = library_ranges(path)
    check(bool(ranges), "the library is mapped")

    # Identifiers as doubles, the second with a fraction that rounds away.
    check(velmar._Velmar_Open_(float(a), b + 0.25) == 1.0, "Open answers 1.0")
    check(velmar.velmar_suspend() == 1.0, "suspend answers 1.0")
    check(eventually(lambda: parked(a, ranges)), "the sleeping thread is parked")
    check(eventually(lambda: parked(b, ranges)), "the waiting thread is parked")
    check(velmar.velmar_suspend() == 0.0, "a second suspend is refused")

    # The interpreter goes on: the parked threads hold no lock of its own.
    waiting.release.set()
    worker = threading.Thread(target=lambda: sum(range(100000)))
    worker.start()
    worker.join(GUARD_SECONDS)
    check(not worker.is_alive(), "another thread runs Python code meanwhile")
    check(parked(b, ranges), "the released thread stays parked")

    check(velmar.velmar_resume() == 1.0, "resume answers 1.0")
    check(velmar.velmar_resume() == 0.0, "a second resume is refused")
    for thread in (sleeping, waiting):
        thread.join(GUARD_SECONDS)
    check(not sleeping.is_alive() and not waiting.is_alive(), "both threads finish")
    check(sleeping.slept is not None and sleeping.slept >= SLEEP_SECONDS,
          "the sleep took its whole time after the park")
    check(velmar._Velmar_Discard_() == 1.0, "_Velmar_Discard_ answers 1.0")
    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
