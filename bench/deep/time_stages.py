#!/usr/bin/env python3
"""Runs one tevascan scan and times its stages, optionally beside CPU-bound loops.

usage: time_stages.py [--busy N] <program-dir> <web-dir>...

Prints the seconds from start to the "<5>" (fast pass), " <6>" (deep pass) and "<7>" (results)
stage lines and to the end, the fast-pass and deep-pass times, the ratio of the whole run to the
fast pass, and the scanner's peak resident memory. For each pass it also prints the CPU the
scanner used (its threads and its reaped children, such as the sandboxed PHP runs) as a share of
the whole machine, and with --busy N the share the N loops (busy loops at normal priority,
started before the scan) got meanwhile.
"""
import os
import subprocess
import sys
import time

MARKERS = [("fast", b"<5> Start fast scanning"), ("deep", b" <6> Start deep scanning"), ("results", b"<7> Start showing")]
TICK = os.sysconf("SC_CLK_TCK")
CPUS = os.cpu_count() or 1


def cpu_seconds(pid, children=True):
    """utime + stime (+ cutime + cstime) of a live process, in seconds; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    ticks = int(fields[11]) + int(fields[12])
    if children:
        ticks += int(fields[13]) + int(fields[14])
    return ticks / TICK


def start_loops(n):
    loop = "while :; do :; done"
    return [subprocess.Popen(["sh", "-c", loop]) for _ in range(n)]


def loops_cpu(loops):
    return sum(cpu_seconds(p.pid, children=False) or 0.0 for p in loops)


def run_scan(prog, argv, loops):
    """One scan; None when another scan held the machine's single-instance lock."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=prog, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    seen, buf = {}, b""
    while True:
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            break
        buf = (buf + chunk)[-4096:]
        for name, marker in MARKERS:
            if name not in seen and marker in buf:
                seen[name] = (time.monotonic() - start, cpu_seconds(proc.pid), loops_cpu(loops))
    _, status, usage = os.wait4(proc.pid, 0)
    end = time.monotonic() - start
    if "fast" not in seen and b"already locked" in buf:
        return None
    return seen, end, status, usage


def main():
    args = sys.argv[1:]
    busy = 0
    if args and args[0] == "--busy":
        busy = int(args[1])
        args = args[2:]
    prog, webs = args[0], args[1:]
    argv = ["./tevascan"]
    for w in webs:
        argv += ["-b", w]
    loops = start_loops(busy)
    try:
        time.sleep(1 if busy else 0)
        # Another scan on the machine (a test run) holds the lock: wait for it.
        for _ in range(120):
            result = run_scan(prog, argv, loops)
            if result:
                break
            time.sleep(5)
        else:
            sys.exit("the single-instance lock stayed taken")
        seen, end, status, usage = result
        end_loops = loops_cpu(loops)
    finally:
        for p in loops:
            p.kill()
            p.wait()
    scanner_cpu_total = usage.ru_utime + usage.ru_stime
    for name, _ in MARKERS:
        print(f"{name:8s} stage at {seen.get(name, (float('nan'),))[0]:8.2f} s")
    print(f"end               {end:8.2f} s   (exit status {os.waitstatus_to_exitcode(status)})")
    print(f"peak memory {usage.ru_maxrss / 1024:.1f} MiB, scanner CPU {scanner_cpu_total:.2f} s "
          f"(its own threads; reaped children are counted per pass below)")
    if not all(k in seen for k in ("fast", "deep", "results")):
        return
    fast = seen["deep"][0] - seen["fast"][0]
    deep = seen["results"][0] - seen["deep"][0]
    print(f"fast pass {fast:.2f} s, deep pass {deep:.2f} s, whole run {end:.2f} s, "
          f"whole run / fast pass = {end / fast:.2f}")
    for label, a, b in (("fast pass", "fast", "deep"), ("deep pass", "deep", "results")):
        wall = seen[b][0] - seen[a][0]
        if wall <= 0 or seen[a][1] is None or seen[b][1] is None:
            continue
        used = seen[b][1] - seen[a][1]
        line = f"{label}: scanner CPU {used:.2f} s = {100 * used / (wall * CPUS):.1f} % of the machine ({CPUS} CPUs)"
        if busy:
            got = seen[b][2] - seen[a][2]
            line += f"; the {busy} loops got {100 * got / (wall * CPUS):.1f} %"
        print(line)
    if busy:
        print(f"loops over the whole run: {100 * (end_loops - seen['fast'][2]) / ((end - seen['fast'][0]) * CPUS):.1f} % "
              f"of the machine")


if __name__ == "__main__":
    main()
