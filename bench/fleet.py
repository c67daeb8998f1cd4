"""Many lines at once, as a lab polls many instruments from one PC: N pairs
of `k450sim --pty` and a headless `k450demo com1=tty:` at 19200 baud, all
running together; each line's cycle over the same window, and the CPU per
cycle of the k450demo processes and of the k450sim ones."""

import ctypes
import os
import resource
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass

import procrun

BAUD = 19200
SIZES = (1, 64, 128, 192, 256)
PTY_MAX = "/proc/sys/kernel/pty/max"
# Descriptors the bench itself holds a line: the k450sim's stdout while it
# names its pty, and what Popen opens for a moment.
FILES_A_LINE = 4
STARTED_LINES = 2  # logged by every line before the window opens
SETTLE_S = 1.0  # after that, before it opens

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


# What the fleet keeps on one CPU, as a lab may pin its lines with
# taskset: nothing, each k450demo (its threads then hand over on one CPU),
# or each pair; line i takes the i-th CPU of the bench's own, round robin.
PINS = ("none", "demo", "pair")

# How each k450sim writes its replies: in one go as the first character
# ends (--ahead), which k450demo, pacing what it reads to the wire rate,
# sees at the same wire times as replies written a character at a time
# (paced), for one write and one wake-up a reply rather than ten.
REPLIES = {"ahead": ["--ahead"], "paced": []}


def _die_with_bench():
    # A bench killed midway leaves no line polling on.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def _starter(cpu):
    """What a child runs before it starts: it dies with the bench, and is
    kept on `cpu` unless that is None."""
    def start():
        _die_with_bench()
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})
    return start


def _busy_cores(seconds=1.0):
    """How many CPUs' worth of time went to anything but idling over
    `seconds`: the host's own load before a fleet starts, which the load
    average, a minute's decaying mean, mixes with the fleet before."""
    def times():
        with open("/proc/stat") as f:
            fields = [int(v) for v in f.readline().split()[1:]]
        return sum(fields), fields[3] + fields[4]  # all, idle + iowait
    total0, idle0 = times()
    time.sleep(seconds)
    total1, idle1 = times()
    ticks = total1 - total0
    return (os.cpu_count() or 1) * (ticks - (idle1 - idle0)) / ticks if ticks else 0.0


def _read_int(path):
    with open(path) as f:
        return int(f.read())


def raise_limits(lines):
    """Makes room for `lines` pairs: the bench's own open files, and the
    system's ptys (each k450sim takes one). Returns what was changed, or
    raises RuntimeError saying what stands in the way."""
    notes = []
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need = 64 + FILES_A_LINE * lines
    if soft < need:
        if hard != resource.RLIM_INFINITY and hard < need:
            raise RuntimeError(f"open files: need {need}, the hard limit is {hard}")
        resource.setrlimit(resource.RLIMIT_NOFILE, (need, hard))
        notes.append(f"open files {soft} -> {need}")
    try:
        most, in_use = _read_int(PTY_MAX), _read_int("/proc/sys/kernel/pty/nr")
    except OSError:
        return notes
    # Other devpts instances than the first may use only max - reserve.
    try:
        most -= _read_int("/proc/sys/kernel/pty/reserve")
    except OSError:
        pass
    short = in_use + lines - most
    if short > 0:
        wanted = _read_int(PTY_MAX) + short + 64
        try:
            with open(PTY_MAX, "w") as f:
                f.write(str(wanted))
        except OSError as error:
            raise RuntimeError(f"ptys: {in_use} in use of {most}, {lines} more needed, "
                               f"and {PTY_MAX} cannot be raised: {error.strerror}")
        notes.append(f"{PTY_MAX} -> {wanted}")
    return notes


@dataclass
class Line:
    sim: subprocess.Popen
    demo: subprocess.Popen
    log: str


def _reply_chars(path):
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")[:-1]
    return sum(len(line) + 2 for line in lines) / len(lines) if lines else 0.0


def _threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def _snapshot(lines):
    """Per line: the time, the lines logged; per process, its context
    switches and CPU seconds (all threads)."""
    taken = []
    for line in lines:
        at = time.monotonic()
        taken.append((at, procrun.log_line_count(line.log), procrun._switches(line.demo.pid),
                      procrun._switches(line.sim.pid)))
    return taken


def _start(build, demo_binary, work, count, cap_s, pin, replies):
    lines = []
    try:
        _start_into(lines, build, demo_binary, work, count, cap_s, pin, replies)
    except BaseException:
        _stop(lines)
        raise
    return lines


def _start_into(lines, build, demo_binary, work, count, cap_s, pin, replies):
    sim_binary = os.path.join(build, "tools", "k450sim")
    cpus = sorted(os.sched_getaffinity(0))
    for i in range(count):
        cpu = cpus[i % len(cpus)]
        sim = subprocess.Popen([sim_binary, "--pty", f"--baud={BAUD}", "--turnaround=0",
                                *REPLIES[replies]],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True,
                               preexec_fn=_starter(cpu if pin == "pair" else None))
        pty = sim.stdout.readline().strip()
        sim.stdout.close()
        if not pty.startswith("/dev/"):
            sim.kill()
            sim.wait()
            raise RuntimeError(f"k450sim --pty {i + 1} of {count} printed {pty!r}")
        folder = os.path.join(work, str(i))
        os.mkdir(folder)
        keys = os.path.join(folder, "keys.txt")
        with open(keys, "w") as f:
            f.write(f"at 0.3 ENTER\nat {cap_s:.1f} ESC\n")
        env = dict(os.environ)
        env["K450_MACHINE"] = f"mode=host console=headless keys={keys} com1=tty:{pty}"
        demo = subprocess.Popen([demo_binary], env=env, cwd=folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=_starter(cpu if pin != "none" else None))
        lines.append(Line(sim, demo, os.path.join(folder, "RDGLOG.TXT")))


def _stop(lines):
    for line in lines:
        for process in (line.demo, line.sim):
            if process.poll() is None:
                process.terminate()
    for line in lines:
        line.demo.wait()
        line.sim.wait()


def measure(build, demo_binary, count, seconds, limit_of, pin="none", replies="ahead"):
    """One fleet of `count` lines over a window of `seconds`; `limit_of`
    gives the wire limit of a cycle from the reply's characters; `pin` one
    of PINS, `replies` one of REPLIES."""
    with tempfile.TemporaryDirectory(prefix="k450bench-fleet-") as work:
        lines = []
        load_before = os.getloadavg()[0]
        busy_before = _busy_cores()
        try:
            lines = _start(build, demo_binary, work, count, seconds + 120 + count * 0.1, pin, replies)
            started = time.monotonic()
            while any(procrun.log_line_count(line.log) < STARTED_LINES for line in lines):
                dead = [line for line in lines if line.demo.poll() is not None]
                if dead:
                    raise RuntimeError(f"k450demo ended with status {dead[0].demo.returncode} "
                                       f"before its test was running")
                if time.monotonic() - started > 60:
                    raise RuntimeError("not every line had started its test after 60 s")
                time.sleep(0.1)
            time.sleep(SETTLE_S)
            load = os.getloadavg()[0]
            threads = (sum(_threads(line.demo.pid) for line in lines) / count,
                       sum(_threads(line.sim.pid) for line in lines) / count)
            before = _snapshot(lines)
            time.sleep(seconds)
            after = _snapshot(lines)
            if any(line.demo.poll() is not None for line in lines):
                raise RuntimeError("a k450demo ended inside the window")
            chars = sum(_reply_chars(line.log) for line in lines) / count
        finally:
            _stop(lines)
    cycles = []
    total = 0
    per_s = 0.0
    demo_cpu = sim_cpu = demo_switches = sim_switches = 0.0
    for (t0, n0, d0, s0), (t1, n1, d1, s1) in zip(before, after):
        done = n1 - n0
        if done <= 0:
            return {"error": "a line logged nothing in the window"}
        cycles.append((t1 - t0) / done)
        total += done
        per_s += done / (t1 - t0)
        demo_switches += d1[0] - d0[0]
        demo_cpu += d1[1] - d0[1]
        sim_switches += s1[0] - s0[0]
        sim_cpu += s1[1] - s0[1]
    return {
        "lines": count,
        "cycles": total,
        "per_s": per_s,
        "mean_s": sum(cycles) / count,
        "worst_s": max(cycles),
        "limit_s": limit_of(chars),
        "demo_cpu_s": demo_cpu / total,
        "sim_cpu_s": sim_cpu / total,
        "demo_switches": demo_switches / total,
        "sim_switches": sim_switches / total,
        "demo_threads": threads[0],
        "sim_threads": threads[1],
        "load_before": load_before,
        "busy_before": busy_before,
        "load": load,
    }
