"""Host-line and idle measurements: k450demo's cycle against k450sim over
a pty and over TCP, with a peer that paces its characters and one that
delivers bursts as a USB adapter does; how often the program and k450sim
wake while they wait; how soon a key is answered after a silent wait."""

import os
import subprocess
import tempfile
import time

import procrun

BAUD = 19200
# What USB serial adapters do: up to 64 bytes handed over every millisecond.
BURST = "64/1"


class Sim:
    """k450sim on a pty or a TCP port, for the length of a `with`."""

    def __init__(self, build, where, burst=None):
        binary = os.path.join(build, "tools", "k450sim")
        args = [binary, f"--baud={BAUD}", "--turnaround=0"]
        args += ["--pty"] if where == "pty" else ["--listen", "127.0.0.1:0"]
        if burst:
            args.append(f"--burst={burst}")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        printed = self.process.stdout.readline().strip()
        if not printed:
            self.close()
            raise RuntimeError(f"k450sim {' '.join(args[1:])} printed nothing")
        self.cable = f"tty:{printed}" if where == "pty" else f"tcp:{printed}"

    def close(self):
        self.process.terminate()
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _lines(path):
    try:
        with open(path, "rb") as f:
            return f.read().split(b"\r\n")[:-1]
    except FileNotFoundError:
        return []


def cycle(build, demo_binary, where, burst, seconds, calibration, limit_of):
    """k450demo's cycle over a host line; `limit_of(reply_chars)` gives the
    wire limit."""
    with Sim(build, where, burst) as sim, tempfile.TemporaryDirectory(prefix="k450bench-") as work:
        enter_at = 0.5
        keys = os.path.join(work, "keys.txt")
        with open(keys, "w") as f:
            f.write(f"at {enter_at} ENTER\nat {enter_at + seconds:.3f} ESC\n")
        env = dict(os.environ)
        env["K450_MACHINE"] = f"mode=host console=headless keys={keys} com1={sim.cable}"
        result = procrun.run([demo_binary], env=env, cwd=work, cap=seconds + 30)
        lines = _lines(os.path.join(work, "RDGLOG.TXT"))
    if result.status != 0 or not lines:
        return {"error": f"exit status {result.status}, {len(lines)} lines: {result.stderr.strip()[-200:]}"}
    reply_chars = sum(len(line) + 2 for line in lines) / len(lines)
    return {"cycles": len(lines),
            "cycle_s": (result.wall - calibration - enter_at) / len(lines),
            "limit_s": limit_of(reply_chars)}


def _waiting(argv, env, cwd, settle, seconds):
    child = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return procrun.quiet(child, settle, seconds)
    finally:
        child.terminate()
        child.wait()


def waiting(build, demo_binary, seconds):
    """Wake-ups and CPU share of: k450demo on the menu; k450demo in a pause
    over a pty; k450sim between that program's requests."""
    results = {}
    with tempfile.TemporaryDirectory(prefix="k450bench-") as work:
        keys = os.path.join(work, "menu.txt")
        with open(keys, "w") as f:
            f.write(f"at {seconds + 30} ESC\n")
        env = dict(os.environ)
        env["K450_MACHINE"] = f"mode=host console=headless keys={keys}"
        results["menu"] = _waiting([demo_binary], env, work, 1.0, seconds)

        keys = os.path.join(work, "pause.txt")
        with open(keys, "w") as f:
            f.write("at 0.3 ENTER\n")
        with Sim(build, "pty") as sim:
            env["K450_MACHINE"] = f"mode=host console=headless keys={keys} com1={sim.cable}"
            demo = subprocess.Popen([demo_binary, str(seconds + 60)], env=env, cwd=work,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                time.sleep(1.5)  # the first cycle, then the pause
                before_sim = procrun._switches(sim.process.pid)
                results["pause"] = procrun.quiet(demo, 0.0, seconds)
                after_sim = procrun._switches(sim.process.pid)
            finally:
                demo.terminate()
                demo.wait()
        results["k450sim"] = procrun.Quiet((after_sim[0] - before_sim[0]) / seconds,
                                           (after_sim[1] - before_sim[1]) / seconds)
    return results


def key_latency(demo_binary, after):
    """How much later than its scripted time a key ends a program that has
    waited silently on the menu for `after` seconds: the run's wall time
    less `after`, less that of a run that leaves at once (best of three
    each, so that start-up noise falls out)."""
    def best(keys_text):
        with tempfile.TemporaryDirectory(prefix="k450bench-") as work:
            keys = os.path.join(work, "keys.txt")
            with open(keys, "w") as f:
                f.write(keys_text)
            env = dict(os.environ)
            env["K450_MACHINE"] = f"mode=host console=headless keys={keys}"
            return min(procrun.run([demo_binary], env=env, cwd=work, cap=after + 30).wall
                       for _ in range(3))
    return max(0.0, best(f"at {after} ESC\n") - after - best("at 0 ESC\n"))
