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


def run(argv, env=None, cwd=None, cap=600.0, stdin=subprocess.DEVNULL):
    """Runs `argv` to its end (killed after `cap` seconds)."""
    peak = [0]
    done = threading.Event()
    with tempfile.TemporaryFile() as err:
        start = time.monotonic()
        child = subprocess.Popen(argv, env=env, cwd=cwd, stdin=stdin,
                                 stdout=subprocess.DEVNULL, stderr=err)

        def sample():
            while not done.wait(0.02):
                peak[0] = max(peak[0], _high_water_kib(child.pid))
                if time.monotonic() - start > cap:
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
