"""Runs yara -r (1 and 2 threads) and tevascan's fast pass (ScanThreads 1 and 2) over one tree
and prints times, ratios and tevascan's peak memory."""
import os
import resource
import shutil
import signal
import subprocess
import sys
import time

tevascan, rules, tree, work = sys.argv[1:5]
repeats = int(os.environ.get("BENCH_RUNS", "3"))  # best of this many runs each

def best_of(n, fn):
    return min(fn() for _ in range(n))

def time_yara(threads):
    def once():
        start = time.monotonic()
        subprocess.run(["yara", "-C", "-r", "-p", str(threads), rules, tree],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        return time.monotonic() - start
    return best_of(repeats, once)

def program_dir(threads):
    d = os.path.join(work, "prog%d" % threads)
    os.makedirs(d, exist_ok=True)
    shutil.copy2(tevascan, os.path.join(d, "tevascan"))
    shutil.copy2(rules, os.path.join(d, "static.dat"))
    with open(os.path.join(d, "pmx.conf"), "w") as f:
        f.write("[CloudScanner]\nScanThreads=%d\n" % threads)
    return d

def scan_command(d):
    """As root, each run gets a private /tmp (the work directory is bound to /mnt), so the
    single-instance lock of scans elsewhere on the machine never blocks it."""
    if os.geteuid() == 0 and shutil.which("unshare") and tree.startswith(work + "/"):
        script = ('mount --bind "$0" /mnt && mount -t tmpfs tmpfs /tmp && cd "/mnt/$1" && '
                  'exec ./tevascan -b "/mnt/$2"')
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, work,
                os.path.relpath(d, work), os.path.relpath(tree, work)], None
    return ["./tevascan", "-b", tree], d

def fast_pass_once(d):
    """Seconds between the "<5>" line and the next stage line, and the peak RSS in KiB."""
    cmd, cwd = scan_command(d)
    p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    start = end = None
    for raw in p.stdout:
        line = raw.decode("latin-1")
        if start is None and line.startswith("<5> Start fast scanning"):
            start = time.monotonic()
        elif start is not None and "<6> Start" in line:
            end = time.monotonic()
            break
    os.kill(p.pid, signal.SIGTERM)  # not send_signal: that reaps the child before wait4
    p.stdout.close()
    _, _, usage = os.wait4(p.pid, 0)
    if start is None or end is None:
        return None
    return end - start, usage.ru_maxrss

def fast_pass(d):
    # Another scan holding the machine's single-instance lock ends a run early: wait for it.
    for _ in range(600):
        result = fast_pass_once(d)
        if result:
            return result
        time.sleep(1)
    raise SystemExit("tevascan did not reach the end of its fast pass")

def time_tevascan(threads):
    d = program_dir(threads)
    runs = [fast_pass(d) for _ in range(repeats)]
    return min(r[0] for r in runs), max(r[1] for r in runs)

nfiles = sum(len(f) for _, _, f in os.walk(tree))
y1, y2 = time_yara(1), time_yara(2)
t1, m1 = time_tevascan(1)
t2, m2 = time_tevascan(2)
print("files: %d" % nfiles)
print("yara -r -p 1         %8.3f s" % y1)
print("yara -r -p 2         %8.3f s" % y2)
print("tevascan threads 1   %8.3f s   ratio to yara -p 1: %.2f   peak RSS %.1f MiB" % (t1, t1 / y1, m1 / 1024))
print("tevascan threads 2   %8.3f s   ratio to yara -p 2: %.2f   peak RSS %.1f MiB" % (t2, t2 / y2, m2 / 1024))
print("target: threads 2 within 1.3x yara -p 2 -> %s; peak under 64 MiB -> %s" %
      ("met" if t2 / y2 <= 1.3 else "NOT met", "met" if max(m1, m2) < 64 * 1024 else "NOT met"))
