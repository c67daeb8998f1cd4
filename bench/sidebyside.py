"""k450demo and the pyserial reference poller, one after the other, against
the same k450sim on a pty at 19200 baud: cycles per second and CPU time per
cycle of each."""

import os
import subprocess
import sys
import tempfile

import procrun

BAUD = 19200
HERE = os.path.dirname(os.path.abspath(__file__))


def _start_sim(build):
    binary = os.path.join(build, "tools", "k450sim")
    if not os.access(binary, os.X_OK):
        raise RuntimeError(f"{binary}: not built")
    sim = subprocess.Popen([binary, "--pty", f"--baud={BAUD}", "--turnaround=0"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    path = sim.stdout.readline().strip()
    if not path.startswith("/dev/"):
        sim.kill()
        sim.wait()
        raise RuntimeError(f"k450sim --pty printed {path!r}, not a device path")
    return sim, path


def _demo(binary, pty, seconds):
    with tempfile.TemporaryDirectory(prefix="k450bench-") as work:
        keys = os.path.join(work, "keys.txt")
        with open(keys, "w") as f:
            f.write(f"at 0.5 ENTER\nat {0.5 + seconds:.3f} ESC\n")
        env = dict(os.environ)
        env["K450_MACHINE"] = f"mode=host console=headless keys={keys} com1=tty:{pty}"
        result = procrun.run([binary], env=env, cwd=work, cap=seconds + 30)
        cycles = procrun.log_line_count(os.path.join(work, "RDGLOG.TXT"))
    return result, cycles, seconds


def _reference(pty, seconds):
    with tempfile.TemporaryDirectory(prefix="k450bench-") as work:
        result = procrun.run([sys.executable, os.path.join(HERE, "ref_poller.py"), pty,
                              str(BAUD), str(seconds)], cwd=work, cap=seconds + 30)
        cycles = procrun.log_line_count(os.path.join(work, "RDGLOG.TXT"))
    return result, cycles, seconds


def _line(name, measured):
    """The report's line and the CPU seconds per cycle (None if not measured)."""
    result, cycles, seconds = measured
    if result.status != 0 or cycles == 0:
        return (f"{name:<34} not measured: exit status {result.status}, {cycles} cycles: "
                f"{result.stderr.strip()[-200:]}"), None
    per_cycle_us = result.cpu / cycles * 1e6
    return (f"{name:<34} {cycles / seconds:>10.1f} cycles/s {per_cycle_us:>10.1f} us CPU/cycle"
            f"  ({result.cpu / result.wall:.4f} of the wall time)"), result.cpu / cycles


def run(build, demo_binary, seconds):
    """The report's lines, and the CPU per cycle of k450demo and of the
    reference poller (None where not measured)."""
    lines = [f"side by side, k450sim --pty at {BAUD} baud, {seconds:.0f} s each:"]
    try:
        sim, pty = _start_sim(build)
    except RuntimeError as error:
        return lines + [f"  not measured: {error}"], None, None
    try:
        demo_line, demo_cpu = _line("  k450demo com1=tty:PTY", _demo(demo_binary, pty, seconds))
        ref_line, ref_cpu = _line("  pyserial reference poller", _reference(pty, seconds))
    finally:
        sim.terminate()
        sim.wait()
    return lines + [demo_line, ref_line], demo_cpu, ref_cpu
