#!/usr/bin/env python3
"""Times two commands as whole processes, in turn (A B A B ...), and prints for each the median wall and CPU time
(user + system, from the kernel's accounting of the finished child) and the median of the A/B ratios pair by pair,
so that a comparison holds while the machine's speed drifts.

Usage: pair_times.py RUNS "COMMAND A" "COMMAND B"   (each command split as a shell splits words; no shell runs)
"""
import os
import shlex
import statistics
import sys
import time


def run_once(argv):
    """One run: wall seconds, CPU seconds, exit status. posix_spawn (glibc's is a vfork) so that the child's own
    accounting starts at the program, not with a copy of this interpreter."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
        start = time.perf_counter_ns()
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        wall = (time.perf_counter_ns() - start) / 1e9
    finally:
        os.close(devnull)
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip())
    runs = int(sys.argv[1])
    commands = [shlex.split(sys.argv[2]), shlex.split(sys.argv[3])]
    for argv in commands:  # warm-up, and a command that fails is said at once
        _, _, code = run_once(argv)
        if code != 0:
            sys.exit(f"pair_times: {shlex.join(argv)} ended with status {code}")
    figures = [[], []]
    for _ in range(runs):
        for i, argv in enumerate(commands):
            figures[i].append(run_once(argv))
    for name, argv, rows in zip("AB", commands, figures):
        walls = [r[0] for r in rows]
        cpus = [r[1] for r in rows]
        failed = sum(1 for r in rows if r[2] != 0)
        print(f"{name} = {shlex.join(argv)}")
        print(f"  wall ms  min {min(walls) * 1e3:7.3f}  median {statistics.median(walls) * 1e3:7.3f}  "
              f"max {max(walls) * 1e3:7.3f}")
        print(f"  cpu ms   min {min(cpus) * 1e3:7.3f}  median {statistics.median(cpus) * 1e3:7.3f}  "
              f"max {max(cpus) * 1e3:7.3f}" + (f"  ({failed} runs failed)" if failed else ""))
    for label, k in (("wall", 0), ("cpu", 1)):
        ratios = [a[k] / b[k] for a, b in zip(*figures) if b[k] > 0]
        print(f"A/B {label:4s}  min {min(ratios):.3f}  median {statistics.median(ratios):.3f}  max {max(ratios):.3f}"
              f"  ({len(ratios)} pairs)")


if __name__ == "__main__":
    main()
