#!/bin/bash
# System calls per Linux round trip (velmar_suspend + velmar_resume of two
# threads), by call, with spinning threads and with threads asleep in a futex
# wait. Counted by perf's system call tracepoints, which do not slow the
# calls down the way a tracer does; needs perf (Debian's linux-perf) and the
# right to read tracepoints (root, or kernel.perf_event_paranoid <= -1).
#
# Usage: bench/linux/count_round_trip_syscalls.sh [LIBRARY] [ROUND_TRIPS]
# LIBRARY defaults to build/linux/libvelmar.so.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
library=$(realpath "${1:-$root/build/linux/libvelmar.so}")
round_trips=${2:-20000}
command -v perf >/dev/null || { echo "perf is not installed (apt-get install linux-perf)" >&2; exit 1; }

# The driver is built with the linux preset's benchmarks.
(cd "$root" && cmake --build --preset linux --target velmar_bench_round_trip_syscalls >/dev/null)
driver=$root/build/linux/velmar_bench_round_trip_syscalls

calls=(futex gettid getpid getuid rt_sigprocmask pidfd_send_signal rt_tgsigqueueinfo tgkill
       rt_sigreturn openat read close)
events=(-e raw_syscalls:sys_enter)
for call in "${calls[@]}"; do
    events+=(-e "syscalls:sys_enter_$call")
done

count() {  # round trips, workers: perf's CSV on stdout
    perf stat -x, "${events[@]}" -o /dev/stdout "$driver" "$library" "$1" "$2"
}

for workers in spinning blocked; do
    with=$(count "$round_trips" "$workers")
    without=$(count 0 "$workers")
    python3 - "$round_trips" "$workers" "$with" "$without" <<'PY'
import sys

def counts(text):
    found = {}
    for line in text.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[0].isdigit():
            found[fields[2].split(":")[-1].replace("sys_enter_", "")] = int(fields[0])
    return found

round_trips, workers = int(sys.argv[1]), sys.argv[2]
with_them, without = counts(sys.argv[3]), counts(sys.argv[4])
per_call = {name: (with_them[name] - without.get(name, 0)) / round_trips for name in with_them}
total = per_call.pop("sys_enter")
listed = ", ".join(f"{value:.2f} {name}" for name, value in
                   sorted(per_call.items(), key=lambda item: -item[1]) if value >= 0.01)
print(f"{workers} threads: {total:.2f} system calls per round trip ({listed})")
PY
done
