"""Runs a child process and measures it: wall time, CPU time of all its
threads, peak resident set."""

import os
import platform
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass


@dataclass
class Result:
    status: int
    wall: float  # seconds from spawn to exit
    cpu: float  # user + system seconds, all threads
    peak_rss_kib: int
    stderr: str


def _high_water_kib(pid):
    # VmHWM belongs to the process's own address space; the rusage figure
    # would also count the forking parent's pages.
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


TERM_GRACE_S = 5.0  # after SIGTERM, before SIGKILL


def run(argv, env=None, cwd=None, cap=600.0, stdin=subprocess.DEVNULL):
    """Runs `argv` to its end (killed after `cap` seconds)."""
    peak = [0]
    done = threading.Event()
    with tempfile.TemporaryFile() as err:
        start = time.monotonic()
        child = subprocess.Popen(argv, env=env, cwd=cwd, stdin=stdin,
                                 stdout=subprocess.DEVNULL, stderr=err)

        def sample():
            ended_at = None
            while not done.wait(0.02):
                peak[0] = max(peak[0], _high_water_kib(child.pid))
                overrun = time.monotonic() - start - cap
                # SIGTERM first: a k450demo on a host line removes its lock
                # file then, where SIGKILL leaves it behind.
                if overrun > 0 and ended_at is None:
                    child.terminate()
                    ended_at = overrun
                elif ended_at is not None and overrun - ended_at > TERM_GRACE_S:
                    child.kill()

        sampler = threading.Thread(target=sample)
        sampler.start()
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        done.set()
        sampler.join()
        child.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        text = err.read().decode(errors="replace")
    return Result(child.returncode, wall, usage.ru_utime + usage.ru_stime, peak[0], text)


def log_line_count(path):
    """The CR LF lines a log holds so far; none while it does not exist."""
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\r\n")
    except FileNotFoundError:
        return 0


def machine_summary():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} CPUs, Linux {platform.release()}"


def _switches(pid):
    """Voluntary and involuntary context switches of all the process's
    threads, and their CPU seconds."""
    total = 0
    cpu_ns = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
            # Nanoseconds on a CPU: the tick-based figures of stat are too
            # coarse for a share of 0.05 % over a few seconds.
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                cpu_ns += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total, cpu_ns / 1e9


@dataclass
class Quiet:
    wakeups_per_s: float  # context switches a second, all threads
    cpu_share: float  # of one core


def quiet(child, settle, seconds):
    """How often a running child's threads wake, and its CPU share, over
    `seconds` after `settle` seconds; the child is left running."""
    time.sleep(settle)
    before, cpu0 = _switches(child.pid)
    start = time.monotonic()
    time.sleep(seconds)
    after, cpu1 = _switches(child.pid)
    span = time.monotonic() - start
    return Quiet((after - before) / span, (cpu1 - cpu0) / span)
