#!/usr/bin/env python3
"""Runs one tevascan scan and prints when its stage lines appear.

usage: time_stages.py <program-dir> <web-dir>...

Prints the seconds from start to the "<5>" (fast pass), " <6>" (deep pass) and "<7>" (results)
stage lines and to the end, then the fast-pass time (<5> to <6>), the deep-pass time (<6> to <7>)
and the ratio of the whole run to the fast pass.
"""
import os
import subprocess
import sys
import time

MARKERS = [("fast", b"<5> Start fast scanning"), ("deep", b" <6> Start deep scanning"), ("results", b"<7> Start showing")]


def main():
    prog, webs = sys.argv[1], sys.argv[2:]
    args = ["./tevascan"]
    for w in webs:
        args += ["-b", w]
    start = time.monotonic()
    proc = subprocess.Popen(args, cwd=prog, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seen, buf = {}, b""
    while True:
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            break
        buf = (buf + chunk)[-4096:]
        for name, marker in MARKERS:
            if name not in seen and marker in buf:
                seen[name] = time.monotonic() - start
    proc.wait()
    end = time.monotonic() - start
    for name, _ in MARKERS:
        print(f"{name:8s} stage at {seen.get(name, float('nan')):8.2f} s")
    print(f"end               {end:8.2f} s")
    if "fast" in seen and "deep" in seen and "results" in seen:
        fast = seen["deep"] - seen["fast"]
        deep = seen["results"] - seen["deep"]
        print(f"fast pass {fast:.2f} s, deep pass {deep:.2f} s, whole run / fast pass = {end / fast:.2f}")


if __name__ == "__main__":
    main()
