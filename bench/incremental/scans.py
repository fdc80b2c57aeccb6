"""The scans of bench/incremental/run: a private program directory, a tree, and each scan timed
beside the read+MD5 floor and the stat-only floor of the same moment."""
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import time

mode, dist, rules_dir, work = sys.argv[1:5]
APPS = ["wordpress", "phpmyadmin", "mediawiki", "roundcube", "dokuwiki"]
# A shell the product rules know, written over an existing file whose times are then set back.
SHELL = b"<?php @eval($_POST['bench_pw']); ?>\n"
# A file only the rule of the update finds.
MARKER = "tb-7f3a9c-bench-marker"
LATE = "<?php $teva_bench = '%s'; echo strlen($teva_bench); ?>\n" % MARKER
UPDATE_RULE = 'rule teva_bench_update { meta: scan = 3 description = "bench update" strings: $a = "%s" condition: $a }\n' % MARKER


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def timed_shell(cmd):
    start = time.monotonic()
    subprocess.run(cmd, shell=True, check=True)
    return time.monotonic() - start


def floors(tree):
    md5 = timed_shell("find '%s' -type f -print0 | xargs -0 md5sum >/dev/null" % tree)
    stat = timed_shell("find '%s' -printf '%%i %%s %%T@ %%C@\\n' >/dev/null" % tree)
    return md5, stat


def scan(prog, tree, extra=()):
    cmd = ["/usr/bin/time", "-f", "BENCHTIME %e %M", prog + "/tevascan", "-b", tree, *extra]
    start = time.monotonic()
    p = subprocess.run(cmd, cwd=prog, stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
    elapsed = time.monotonic() - start
    if p.returncode not in (0, 1):
        sys.stderr.write(p.stdout[-2000:] + p.stderr[-2000:])
        raise SystemExit("scan failed with status %d" % p.returncode)
    counts = re.search(r"Files read: (\d+) \(deep pass: (\d+)\); .*cache: (\d+)", p.stdout)
    peak = re.search(r"BENCHTIME [\d.]+ (\d+)", p.stderr)
    return {
        "s": elapsed,
        "read": int(counts.group(1)) if counts else -1,
        "deep": int(counts.group(2)) if counts else -1,
        "cache": int(counts.group(3)) if counts else -1,
        "mib": int(peak.group(1)) / 1024 if peak else -1,
    }


def found(prog, path):
    db = sqlite3.connect(os.path.join(prog, "log.s3"))
    try:
        return db.execute("select count(*) from BackdoorLog where FilePath=?", (path,)).fetchone()[0] > 0
    finally:
        db.close()


def program_dir():
    prog = os.path.join(work, "prog")
    os.makedirs(prog)
    for name in ("tevascan", "static.dat", "vul.dat", "php", "php.ini", "pmx.conf"):
        if os.path.exists(os.path.join(dist, name)):
            shutil.copy2(os.path.join(dist, name), prog)
    return prog


def regular_files(tree):
    out = []
    for top, dirs, files in os.walk(tree):
        for name in files:
            path = os.path.join(top, name)
            if os.path.isfile(path) and not os.path.islink(path):
                out.append(path)
    return sorted(out)


def row(label, r, md5, stat):
    print("| %s | %.2f | %.2fx | %.2fx | %d | %d | %d | %.0f |" % (
        label, r["s"], r["s"] / md5, r["s"] / stat, r["read"], r["deep"], r["cache"], r["mib"]), flush=True)


def header():
    print("| scan | seconds | / read+MD5 floor | / stat floor | files read | deep pass | from cache | peak MiB |")
    print("|---|---|---|---|---|---|---|---|", flush=True)


def measured(label, prog, tree, extra=()):
    md5, stat = floors(tree)
    r = scan(prog, tree, extra)
    print("  %s: floors read+MD5 %.2f s, stat %.2f s; load %s" % (label, md5, stat, load()), file=sys.stderr, flush=True)
    return label, r, md5, stat


def backdate(paths):
    ref = os.path.join(work, "a-year-ago")
    open(ref, "w").close()
    year_ago = time.time() - 365 * 86400
    os.utime(ref, (year_ago, year_ago))
    for i in range(0, len(paths), 500):
        subprocess.run(["touch", "-r", ref, *paths[i:i + 500]], check=True)


def apps():
    prog = program_dir()
    tree = os.path.join(work, "tree")
    os.makedirs(tree)
    # Links are copied as what they lead to: the scan follows links out of its roots, so a tree
    # of plain files makes the floors list and read exactly the files the scan looks at. Links
    # the packages leave dangling are skipped (cp says so and fails; the rest is copied). Files
    # reached through several links become separate copies, so changing one changes one.
    for app in APPS:
        subprocess.run(["cp", "-RL", "--preserve=mode,timestamps", "/usr/share/" + app, tree], stderr=subprocess.DEVNULL)
    late = os.path.join(tree, "dokuwiki", "bench_late.php")
    with open(late, "w") as f:
        f.write(LATE)
    files = regular_files(tree)
    print("tree: %d files of the five applications; load %s" % (len(files), load()), flush=True)
    subprocess.run("find '%s' -type f -print0 | xargs -0 cat >/dev/null" % tree, shell=True, check=True)
    time.sleep(2)  # older than the cache's window for files written a moment ago
    results = [measured("1 first", prog, tree)]
    results.append(measured("2 nothing changed", prog, tree))

    rnd = random.Random(30)
    changed = rnd.sample(files, len(files) // 100)
    php = [p for p in changed if p.endswith(".php") and p != late]
    shell = php[0]
    for path in changed:
        if path == shell:
            data = SHELL
        else:
            with open(path, "rb") as f:
                data = f.read() + b"\n/* changed by the bench */\n"
        with open(path, "wb") as f:
            f.write(data)
    backdate(changed)
    time.sleep(2)
    results.append(measured("3 1%% changed (%d files)" % len(changed), prog, tree))
    shell_found = found(prog, shell)

    sources = sorted(os.path.join(rules_dir, n) for n in os.listdir(rules_dir) if n.endswith(".yar"))
    extra = os.path.join(work, "99_bench_update.yar")
    with open(extra, "w") as f:
        f.write(UPDATE_RULE)
    late_before = found(prog, late)
    subprocess.run(["yarac", *sources, extra, os.path.join(prog, "static.dat")], check=True)
    results.append(measured("4 after a rule update", prog, tree))
    late_found = found(prog, late)
    results.append(measured("5 nothing changed (--full)", prog, tree, ("--full",)))

    header()
    for r in results:
        row(*r)
    print("\nbackdated shell %s: %s" % (os.path.relpath(shell, tree), "found" if shell_found else "NOT FOUND"))
    print("file only the updated rules find: before the update %s, after it %s" % (
        "found" if late_before else "not found", "found" if late_found else "NOT FOUND"))
    print("load average at the end: %s" % load())


def million():
    count = int(os.environ.get("BENCH_FILES", "1000000"))
    prog = program_dir()
    tree = os.path.join(work, "tree")
    rnd = random.Random(7)
    kinds = (".html", ".txt", ".js", ".css", ".php")
    for i in range(count):
        d = os.path.join(tree, "d%04d" % (i // 1000))
        if i % 1000 == 0:
            os.makedirs(d)
        kind = kinds[i % len(kinds)]
        text = "<?php echo %d; ?>\n" % i if kind == ".php" else "item %d %x\n" % (i, rnd.getrandbits(48))
        with open(os.path.join(d, "f%07d%s" % (i, kind)), "w") as f:
            f.write(text)
    print("tree: %d small files; load %s" % (count, load()), flush=True)
    time.sleep(2)
    results = [measured("1 first", prog, tree), measured("2 nothing changed", prog, tree)]
    header()
    for r in results:
        row(*r)
    print("load average at the end: %s" % load())


apps() if mode == "apps" else million()
