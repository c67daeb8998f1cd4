"""Measures k450demo against its performance targets and prints each figure
against its bound. Run through bench/run.sh, which builds first.

Whole-program runs use the real binary on a headless console whose key
script starts the test and ends it after a fixed time. Cycle time is the
test's wall time divided by the lines it logged; CPU time (user + system,
all threads) comes from the kernel's accounting of the child; peak resident
set from the child's high-water mark in /proc.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

import burst_floor
import fleet
import hostline
import procrun
import sidebyside

# Presses of B from the menu's initial 19200 baud to each rate.
BAUD_STEPS = {19200: 0, 1200: 1, 2400: 2, 4800: 3, 9600: 4}
REQUEST_CHARS = 3  # "Y@\n"
TIMEOUT_CHARS = 4  # the 16550A's character time-out
BITS_PER_CHAR = 10  # 8N1

CYCLE_SLACK_S = 1e-3
CPU_BOUND = 0.05
SIM_SPEED_BOUND = 3000.0
SIM_REPEATS = 3
LATENCY_MEDIAN_BOUND_US = 50.0
LATENCY_P99_BOUND_US = 1000.0
RSS_BOUND_MIB = 16.0
CPU_RATIO_BOUND = 1.0  # k450demo's CPU per cycle over the reference poller's
WAKEUPS_BOUND = 1.0  # a second, all threads, while waiting
WAIT_CPU_BOUND = 0.0005  # of a core, while waiting
KEY_LATENCY_BOUND_S = 1e-3
CAMPAIGN_SEEDS = 10000
CAMPAIGN_JOBS = 15
CAMPAIGN_BOUND_S = 180.0


def key_script(baud, enter_at, esc_at):
    """A script that picks `baud` on the menu, starts the test at `enter_at`
    and presses Escape at `esc_at` (seconds from start)."""
    lines = []
    presses = BAUD_STEPS[baud]
    first = enter_at - 0.1 * (presses + 1)
    for i in range(presses):
        lines.append(f"at {first + 0.1 * i:.3f} B")
    lines.append(f"at {enter_at:.3f} ENTER")
    lines.append(f"at {esc_at:.3f} ESC")
    return "\n".join(lines) + "\n"


def hardware_limit(baud, reply_chars):
    """Wire time of one cycle: request and reply at 10 bit times a
    character, plus the receive time-out that the reply's tail waits for."""
    chars = REQUEST_CHARS + reply_chars + TIMEOUT_CHARS
    return chars * BITS_PER_CHAR / baud


def note_burst_floor(burst, m):
    """Under a bursting peer's row: the least cycle its delivery ticks
    allow with no host time at all, and how much host time a cycle may
    take within the bound."""
    interval_s = float(burst.split("/")[1]) * 1e-3
    character_s = BITS_PER_CHAR / hostline.BAUD
    reply_chars = round(m["limit_s"] / character_s) - REQUEST_CHARS - TIMEOUT_CHARS
    shape = (character_s, REQUEST_CHARS, reply_chars, TIMEOUT_CHARS, interval_s)
    floor = burst_floor.least_cycle(*shape)
    allowed = burst_floor.host_allowance(*shape, m["limit_s"] + CYCLE_SLACK_S)
    allowance = "none" if allowed is None else f"{allowed * 1e3:.3f} ms"
    print(f"    its ticks alone leave {floor * 1e3:.3f} ms a cycle; the bound leaves "
          f"{allowance} a cycle for both programs' host time", flush=True)


def log_lines(path):
    """The logged replies (without their CR LF)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    return [line for line in data.split(b"\r\n")[:-1]]


class Demo:
    def __init__(self, build):
        self.binary = os.path.join(build, "app", "k450demo")
        if not os.access(self.binary, os.X_OK):
            sys.exit(f"{self.binary}: not built")

    def run(self, workdir, machine, seconds_cap):
        env = dict(os.environ)
        env["K450_MACHINE"] = machine
        return procrun.run([self.binary], env=env, cwd=workdir, cap=seconds_cap)


def host_cycle(demo, baud, seconds, calibration):
    """Target 1 (and, at 19200, targets 2 and 5): one fixed-length host-mode
    run against the built-in instrument with no turnaround."""
    with tempfile.TemporaryDirectory(prefix="k450bench-") as work:
        enter_at = 0.6
        keys = os.path.join(work, "keys.txt")
        with open(keys, "w") as f:
            f.write(key_script(baud, enter_at, enter_at + seconds))
        machine = (f"mode=host console=headless keys={keys} "
                   f"com1=instrument:baud={baud},turnaround=0")
        result = demo.run(work, machine, seconds + 30)
        lines = log_lines(os.path.join(work, "RDGLOG.TXT"))
    if result.status != 0 or not lines:
        return {"error": f"exit status {result.status}, {len(lines)} lines logged: "
                         f"{result.stderr.strip()[-300:]}"}
    reply_chars = sum(len(line) + 2 for line in lines) / len(lines)
    test_wall = result.wall - calibration - enter_at
    cycle = test_wall / len(lines)
    limit = hardware_limit(baud, reply_chars)
    return {
        "baud": baud,
        "cycles": len(lines),
        "reply_chars": reply_chars,
        "cycle_s": cycle,
        "limit_s": limit,
        "cpu_s": result.cpu,
        "wall_s": result.wall,
        "peak_rss_kib": result.peak_rss_kib,
    }


def calibrate(demo):
    """Start-up and shutdown time of the program: a run that leaves the
    menu with Escape at once. Taken off each run's wall time."""
    with tempfile.TemporaryDirectory(prefix="k450bench-") as work:
        keys = os.path.join(work, "keys.txt")
        with open(keys, "w") as f:
            f.write("at 0 ESC\n")
        walls = []
        for _ in range(3):
            result = demo.run(work, f"mode=host console=headless keys={keys}", 30)
            walls.append(result.wall)
    return sorted(walls)[1]


def sim_speed(demo, virtual_seconds):
    """Target 3: virtual seconds per real second for the test at 19200 baud
    with no turnaround (the most cycles per virtual second), the best of a
    few runs; and the same seed's trace hash twice over."""
    with tempfile.TemporaryDirectory(prefix="k450bench-") as work:
        keys = os.path.join(work, "keys.txt")
        with open(keys, "w") as f:
            f.write(key_script(19200, 0.6, 0.6 + virtual_seconds))
        screen = os.path.join(work, "screen.txt")
        machine = (f"mode=sim seed=7 console=headless keys={keys} screen={screen} "
                   f"com1=instrument:turnaround=0")
        # The best of a few runs: on a shared host the others are the
        # neighbours' cost, not the program's.
        walls = []
        for _ in range(SIM_REPEATS):
            log = os.path.join(work, "RDGLOG.TXT")
            if os.path.exists(log):
                os.remove(log)
            result = demo.run(work, machine, 600)
            lines = log_lines(log)
            if result.status != 0 or not lines:
                return {"error": f"exit status {result.status}, {len(lines)} lines logged: "
                                 f"{result.stderr.strip()[-300:]}"}
            walls.append(result.wall)
        hashes = []
        for run in range(2):
            trace = os.path.join(work, f"trace{run}.txt")
            with open(keys, "w") as f:
                f.write(key_script(19200, 0.6, 5.6))
            traced = demo.run(work, f"mode=sim seed=7 console=headless keys={keys} "
                                    f"trace={trace} com1=instrument:turnaround=0", 600)
            if traced.status != 0:
                return {"error": f"traced run: exit status {traced.status}"}
            with open(trace, "rb") as f:
                hashes.append(hashlib.sha256(f.read()).hexdigest())
    virtual = 0.6 + virtual_seconds
    return {
        "virtual_s": virtual,
        "wall_s": min(walls),
        "speed": virtual / min(walls),
        "cycles": len(lines),
        "same_hash": hashes[0] == hashes[1],
        "hash": hashes[0][:16],
    }


def interrupt_latency(build):
    """Target 4, from the machine benchmark's latency counters: a request
    the program raises with its own port access, and one a device event
    raises on the machine's own time."""
    binary = os.path.join(build, "bench", "bench_machine")
    if not os.access(binary, os.X_OK):
        return {"error": f"{binary}: not built"}
    out = subprocess.run([binary, "--benchmark_filter=Latency", "--benchmark_format=json"],
                         capture_output=True, text=True, timeout=300)
    if out.returncode != 0:
        return {"error": f"bench_machine failed: {out.stderr.strip()[-300:]}"}
    found = {}
    for bench in json.loads(out.stdout).get("benchmarks", []):
        if "median_us" in bench and "p99_us" in bench:
            kind = "device" if bench["name"].startswith("HostDevice") else "program"
            found[kind] = {"median_us": bench["median_us"], "p99_us": bench["p99_us"]}
    if set(found) != {"program", "device"}:
        return {"error": "bench_machine reports no median_us/p99_us counters for both requests"}
    return found


class Stages:
    """Says on standard error which measurement is running, and how long
    each took: a whole run takes minutes."""

    def __init__(self):
        self.name = None
        self.began = 0.0
        self.took = []

    def start(self, name):
        self.done()
        self.name, self.began = name, time.monotonic()
        print(f"== {name} ...", file=sys.stderr, flush=True)

    def done(self):
        if self.name is None:
            return
        seconds = time.monotonic() - self.began
        self.took.append((self.name, seconds))
        print(f"== {self.name}: {seconds:.1f} s", file=sys.stderr, flush=True)
        self.name = None

    def summary(self):
        self.done()
        for name, seconds in self.took:
            print(f"== {name:<34} {seconds:7.1f} s", file=sys.stderr, flush=True)


def campaign(build):
    """The seeded campaign's wall time for its full share of seeds."""
    binary = os.path.join(build, "tools", "k450campaign", "k450campaign")
    if not os.access(binary, os.X_OK):
        return {"error": f"{binary}: not built"}
    result = procrun.run([binary, "--seeds", str(CAMPAIGN_SEEDS), "--first", "1",
                          "--jobs", str(CAMPAIGN_JOBS), "--program", os.path.join(build, "app", "k450demo")],
                         cap=1800)
    if result.status != 0:
        return {"error": f"exit status {result.status}: {result.stderr.strip()[-300:]}"}
    return {"wall_s": result.wall, "cpu_s": result.cpu}


def verdict(ok):
    return "ok" if ok else "MISSED"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=float, default=20.0,
                        help="length of each host-mode test run")
    parser.add_argument("--sim-seconds", type=float, default=60.0,
                        help="virtual length of the simulation-mode run")
    parser.add_argument("--wait-seconds", type=float, default=10.0,
                        help="length of each measurement of a waiting program")
    parser.add_argument("--fleet-sizes", default=",".join(map(str, fleet.SIZES)),
                        help="comma-separated: how many lines the fleet stage runs at once, each in turn")
    parser.add_argument("--fleet-pin", choices=fleet.PINS, default="none",
                        help="what the fleet stage keeps on one CPU: none, each k450demo, each pair")
    parser.add_argument("--fleet-replies", choices=tuple(fleet.REPLIES), default="ahead",
                        help="how the fleet's k450sims write replies: ahead (in one go), paced (a character at a time)")
    parser.add_argument("--only", default="cycle,sim,latency,side,lines,wait,fleet,campaign",
                        help="comma-separated: cycle, sim, latency, side, lines, wait, fleet, campaign")
    args = parser.parse_args()
    only = set(args.only.split(","))
    args.build = os.path.abspath(args.build)
    demo = Demo(args.build)
    missed = []
    stages = Stages()

    def row(name, figure, bound, ratio, ok):
        print(f"{name:<40} {figure:>22} {bound:>18}  {ratio:<8} {verdict(ok)}", flush=True)
        if not ok:
            missed.append(name)

    def failed(name, error):
        print(f"{name:<40} not measured: {error}", flush=True)
        missed.append(name)

    print(f"machine: {procrun.machine_summary()}", flush=True)
    print(f"{'target':<40} {'figure':>22} {'bound':>18}  {'ratio':<8} result", flush=True)
    if "cycle" in only:
        stages.start("cycle time, CPU time, resident set")
        calibration = calibrate(demo)
        print(f"start-up and shutdown: {calibration * 1e3:.1f} ms (taken off each run)",
              flush=True)
        for baud in (1200, 9600, 19200):
            m = host_cycle(demo, baud, args.seconds, calibration)
            if "error" in m:
                failed(f"1 cycle time {baud} baud", m["error"])
                continue
            over = m["cycle_s"] - m["limit_s"]
            row(f"1 cycle time {baud} baud ({m['cycles']} cycles)",
                f"{m['cycle_s'] * 1e3:.3f} ms",
                f"limit {m['limit_s'] * 1e3:.3f} +1 ms",
                f"{m['cycle_s'] / m['limit_s']:.4f}", over <= CYCLE_SLACK_S)
            if baud == 19200:
                share = m["cpu_s"] / m["wall_s"]
                row("2 CPU time / wall time, 19200 baud",
                    f"{m['cpu_s']:.3f} s / {m['wall_s']:.1f} s", f"<= {CPU_BOUND:.2f}",
                    f"{share:.4f}", share <= CPU_BOUND)
                mib = m["peak_rss_kib"] / 1024
                row("5 peak resident set", f"{mib:.2f} MiB", f"<= {RSS_BOUND_MIB:.0f} MiB",
                    f"{mib / RSS_BOUND_MIB:.3f}", mib <= RSS_BOUND_MIB)
    if "sim" in only:
        stages.start("simulation speed")
        m = sim_speed(demo, args.sim_seconds)
        if "error" in m:
            failed("3 simulation speed", m["error"])
        else:
            row(f"3 simulation speed ({m['cycles']} cycles, best of {SIM_REPEATS})",
                f"{m['virtual_s']:.0f} vs / {m['wall_s']:.3f} s", f">= {SIM_SPEED_BOUND:.0f}x",
                f"{m['speed']:.0f}", m["speed"] >= SIM_SPEED_BOUND)
            row("3 same seed, same trace hash", m["hash"], "equal", "", m["same_hash"])
    if "latency" in only:
        stages.start("interrupt latency")
        m = interrupt_latency(args.build)
        if "error" in m:
            failed("4 interrupt latency", m["error"])
        else:
            for kind, label in (("program", "by the program"), ("device", "by a device")):
                figures = m[kind]
                row(f"4 interrupt latency, {label}, median", f"{figures['median_us']:.1f} us",
                    f"<= {LATENCY_MEDIAN_BOUND_US:.0f} us",
                    f"{figures['median_us'] / LATENCY_MEDIAN_BOUND_US:.3f}",
                    figures["median_us"] <= LATENCY_MEDIAN_BOUND_US)
                row(f"4 interrupt latency, {label}, 99th pct", f"{figures['p99_us']:.1f} us",
                    f"<= {LATENCY_P99_BOUND_US:.0f} us",
                    f"{figures['p99_us'] / LATENCY_P99_BOUND_US:.3f}",
                    figures["p99_us"] <= LATENCY_P99_BOUND_US)
    if "side" in only:
        stages.start("side by side")
        lines, demo_cpu, ref_cpu = sidebyside.run(args.build, demo.binary, args.seconds)
        for line in lines:
            print(line, flush=True)
        if demo_cpu is None or ref_cpu is None:
            failed("6 CPU per cycle on a pty vs pyserial", "a run failed")
        else:
            ratio = demo_cpu / ref_cpu
            row("6 CPU per cycle on a pty vs pyserial", f"{demo_cpu * 1e6:.0f} / {ref_cpu * 1e6:.0f} us",
                f"<= {CPU_RATIO_BOUND:.1f}", f"{ratio:.3f}", ratio <= CPU_RATIO_BOUND)
    if "lines" in only:
        stages.start("cycle over host lines")
        calibration = calibrate(demo)
        for where in ("pty", "tcp"):
            for burst in (None, hostline.BURST):
                name = f"7 cycle, {where}, {'burst ' + burst if burst else 'paced'}"
                try:
                    m = hostline.cycle(args.build, demo.binary, where, burst, args.seconds, calibration,
                                       lambda chars: hardware_limit(hostline.BAUD, chars))
                except RuntimeError as error:
                    m = {"error": str(error)}
                if "error" in m:
                    failed(name, m["error"])
                    continue
                row(f"{name} ({m['cycles']} cycles)", f"{m['cycle_s'] * 1e3:.3f} ms",
                    f"limit {m['limit_s'] * 1e3:.3f} +1 ms", f"{m['cycle_s'] / m['limit_s']:.4f}",
                    m["cycle_s"] - m["limit_s"] <= CYCLE_SLACK_S)
                if burst:
                    note_burst_floor(burst, m)
    if "wait" in only:
        stages.start("waiting")
        waits = hostline.waiting(args.build, demo.binary, args.wait_seconds)
        for what, name in (("menu", "menu"), ("pause", "pause, pty"), ("k450sim", "k450sim idle")):
            q = waits[what]
            row(f"8 wake-ups, {name}", f"{q.wakeups_per_s:.2f} /s", f"<= {WAKEUPS_BOUND:.0f} /s",
                f"{q.wakeups_per_s / WAKEUPS_BOUND:.3f}", q.wakeups_per_s <= WAKEUPS_BOUND)
            row(f"8 CPU share, {name}", f"{q.cpu_share * 100:.4f} %", f"<= {WAIT_CPU_BOUND * 100:.2f} %",
                f"{q.cpu_share / WAIT_CPU_BOUND:.3f}", q.cpu_share <= WAIT_CPU_BOUND)
        late = hostline.key_latency(demo.binary, 5.0)
        row("8 key after 5 s on the menu, late by", f"{late * 1e3:.2f} ms",
            f"<= {KEY_LATENCY_BOUND_S * 1e3:.0f} ms", f"{late / KEY_LATENCY_BOUND_S:.3f}",
            late <= KEY_LATENCY_BOUND_S)
    if "fleet" in only:
        stages.start("many lines at once")
        try:
            for note in fleet.raise_limits(max(int(n) for n in args.fleet_sizes.split(","))):
                print(f"fleet: raised {note}", flush=True)
        except RuntimeError as error:
            failed("10 fleet", str(error))
        else:
            for count in (int(n) for n in args.fleet_sizes.split(",")):
                pinned = {"none": "", "demo": ", each k450demo on a CPU", "pair": ", each pair on a CPU"}
                paced = ", replies paced" if args.fleet_replies == "paced" else ""
                name = f"10 fleet of {count}{pinned[args.fleet_pin]}{paced}, worst line"
                try:
                    m = fleet.measure(args.build, demo.binary, count, args.seconds,
                                      lambda chars: hardware_limit(fleet.BAUD, chars), args.fleet_pin,
                                      args.fleet_replies)
                except RuntimeError as error:
                    m = {"error": str(error)}
                if "error" in m:
                    failed(name, m["error"])
                    continue
                row(f"{name} ({m['cycles']} cycles)", f"{m['worst_s'] * 1e3:.3f} ms",
                    f"limit {m['limit_s'] * 1e3:.3f} +1 ms", f"{m['worst_s'] / m['limit_s']:.4f}",
                    m["worst_s"] - m["limit_s"] <= CYCLE_SLACK_S)
                print(f"    mean {m['mean_s'] * 1e3:.3f} ms, {m['per_s']:.0f} cycles/s in all, "
                      f"load {m['load_before']:.2f} before ({m['busy_before']:.1f} CPUs busy), {m['load']:.2f} running; per cycle: k450demo {m['demo_cpu_s'] * 1e6:.0f} us CPU, "
                      f"{m['demo_switches']:.1f} switches, {m['demo_threads']:.0f} threads; "
                      f"k450sim {m['sim_cpu_s'] * 1e6:.0f} us CPU, {m['sim_switches']:.1f} switches, "
                      f"{m['sim_threads']:.0f} threads", flush=True)
    if "campaign" in only:
        stages.start("campaign")
        m = campaign(args.build)
        if "error" in m:
            failed("9 campaign", m["error"])
        else:
            row(f"9 campaign, {CAMPAIGN_SEEDS} seeds, {CAMPAIGN_JOBS} jobs", f"{m['wall_s']:.1f} s",
                f"<= {CAMPAIGN_BOUND_S:.0f} s", f"{m['wall_s'] / CAMPAIGN_BOUND_S:.3f}",
                m["wall_s"] <= CAMPAIGN_BOUND_S)
    stages.summary()
    print("all targets met" if not missed else "missed: " + "; ".join(missed))
    return 0 if not missed else 1


if __name__ == "__main__":
    sys.exit(main())
