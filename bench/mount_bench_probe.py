#!/usr/bin/env python3
"""Latency probe of bench/mount_bench.sh: writes a file through `dd` and,
until dd has closed it, times `ls -l` of one folder and `stat` of a file not
looked at before in another, every 20 ms. Samples are split into the write
phase and the close phase (dd has handed over every byte, its close is
uploading). Prints one line per phase and command: name count median max.

usage: mount_bench_probe.py SOURCE TARGET LS_DIR STAT_DIR STAT_COUNT
"""
import statistics
import subprocess
import sys
import time


def written(pid):
    try:
        with open("/proc/%d/io" % pid) as io:
            for line in io:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def timed(argv):
    start = time.perf_counter()
    rc = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    return (time.perf_counter() - start) * 1000.0, rc


def main():
    source, target, ls_dir, stat_dir, stat_count = sys.argv[1:6]
    size = 256 << 20
    dd = subprocess.Popen(["dd", "if=" + source, "of=" + target, "bs=1M", "status=none"])
    samples = {("write", "ls"): [], ("write", "stat"): [], ("close", "ls"): [],
               ("close", "stat"): []}
    failures = 0
    n = 0
    while dd.poll() is None:
        phase = "close" if written(dd.pid) >= size else "write"
        ms, rc = timed(["ls", "-l", ls_dir])
        failures += rc != 0
        if dd.poll() is not None:
            break
        samples[(phase, "ls")].append(ms)
        ms, rc = timed(["stat", "%s/other%d" % (stat_dir, n % int(stat_count))])
        failures += rc != 0
        n += 1
        if dd.poll() is not None:
            break
        samples[(phase, "stat")].append(ms)
        time.sleep(0.02)
    if dd.returncode != 0:
        failures += 1
    for (phase, what), values in samples.items():
        if values:
            print("%s %s %d %.1f %.1f" % (phase, what, len(values), statistics.median(values),
                                          max(values)))
        else:
            print("%s %s 0 nan nan" % (phase, what))
    print("failures %d" % failures)


main()
