#!/usr/bin/python3
"""Draws a time window of a k450demo wave (wave=PATH, a value change dump) as
a timing diagram with matplotlib, SVG, PNG or PDF by the output's extension:
1-bit signals as logic traces, vectors as labelled bars.

    tools/k450wave/render.py WAVE.vcd --from 0.5 --to 0.53 -o cycle.svg \\
        [--signals com1.txd,com1.rxd,...]

Times are seconds since power-on, as in the trace. Signals are scope.name
as in the file (com1.txd, pic.ir4, cpu.handler, com1.rx_fifo, ...).
"""

import argparse
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402

# Text stays text: smaller files, and the labels can be searched. A fixed
# salt for the file's element ids, so that one window always gives one file.
plt.rcParams["svg.fonttype"] = "none"
plt.rcParams["svg.hashsalt"] = "k450wave"

# The output's extension picks the format.
FORMATS = ("svg", "png", "pdf")

DEFAULT_SIGNALS = ("com1.txd,com1.rxd,com1.rts,com1.cts,com1.intrpt,pic.ir4,"
                   "cpu.in_handler,cpu.handler,com1.rx_fifo")


def read_wave(path, wanted, until):
    """Changes of the wanted signals up to `until` (ns):
    {name: (width, [(ns, value)])}."""
    ids = {}
    signals = {}
    scope = ""
    now = 0
    body = False
    with open(path, encoding="ascii", errors="replace") as text:
        for line in text:
            words = line.split()
            if not words:
                continue
            head = words[0]
            if not body:
                if head == "$scope":
                    scope = words[2]
                elif head == "$var":
                    name = scope + "." + words[4]
                    if name in wanted:
                        ids[words[3]] = name
                        signals[name] = (int(words[2]), [])
                elif head == "$enddefinitions":
                    body = True
                continue
            if head[0] == "#":
                now = int(head[1:])
                if now > until:
                    break
            elif head[0] in "bB":
                name = ids.get(words[1])
                if name:
                    signals[name][1].append((now, head[1:]))
            elif head[0] in "01xz":
                name = ids.get(head[1:])
                if name:
                    signals[name][1].append((now, head[0]))
    return signals


def value_at(changes, time):
    value = "x"
    for when, what in changes:
        if when > time:
            break
        value = what
    return value


def shown(value):
    if value in ("x", "z") or any(c in "xz" for c in value):
        return ""
    return "%X" % int(value, 2)


def draw(signals, order, start, end, title, output):
    span = end - start
    fig, ax = plt.subplots(figsize=(12, 0.55 * len(order) + 1.2))
    for row, name in enumerate(order):
        width, changes = signals[name]
        base = (len(order) - 1 - row) * 1.5
        times = [start] + [t for t, _ in changes if start < t < end] + [end]
        values = [value_at(changes, start)] + [v for t, v in changes if start < t < end]
        ms = [(t - start) / 1e6 for t in times]
        if width == 1:
            levels = [base + (0.9 if v == "1" else 0.1) for v in values]
            ax.step(ms[:-1] + [ms[-1]], levels + [levels[-1]], where="post", linewidth=1.1)
        else:
            for i, value in enumerate(values):
                left, right = ms[i], ms[i + 1]
                if value == "z" or value == "x":
                    ax.plot([left, right], [base + 0.5, base + 0.5], color="grey", linewidth=1)
                    continue
                ax.fill_between([left, right], base + 0.1, base + 0.9, color="#dde8f5",
                                edgecolor="#4a6fa5", linewidth=0.8)
                if right - left > span / 1e6 / 60:
                    ax.text((left + right) / 2, base + 0.5, shown(value), ha="center",
                            va="center", fontsize=7)
        ax.text(-0.01 * span / 1e6, base + 0.5, name, ha="right", va="center", fontsize=9,
                family="monospace")
    ax.set_xlim(0, span / 1e6)
    ax.set_ylim(-0.3, len(order) * 1.5)
    ax.set_yticks([])
    ax.set_xlabel("ms after %.6f s" % (start / 1e9))
    ax.set_title(title, fontsize=10)
    for side in ("left", "right", "top"):
        ax.spines[side].set_visible(False)
    fig.tight_layout()
    # No creation date: the same window of the same wave gives the same file.
    fig.savefig(output, **({"metadata": {"Date": None}} if output.endswith(".svg") else {}))


def main():
    parser = argparse.ArgumentParser(
        description="Draws a time window of a wave as SVG, PNG or PDF, by the output's extension.")
    parser.add_argument("wave")
    parser.add_argument("--from", dest="start", type=float, required=True, help="seconds")
    parser.add_argument("--to", dest="end", type=float, required=True, help="seconds")
    parser.add_argument("--signals", default=DEFAULT_SIGNALS, help="scope.name,...")
    parser.add_argument("-o", "--output", required=True,
                        help="the picture to write: NAME.svg, NAME.png or NAME.pdf")
    parser.add_argument("--title", default="")
    args = parser.parse_args()
    if args.end <= args.start:
        parser.error("--to must be after --from")
    if args.output.rsplit(".", 1)[-1].lower() not in FORMATS:
        parser.error("--output must end in ." + ", .".join(FORMATS))
    order = [s for s in args.signals.split(",") if s]
    signals = read_wave(args.wave, set(order), int(args.end * 1e9))
    missing = [s for s in order if s not in signals]
    if missing:
        sys.exit("k450wave: not in %s: %s" % (args.wave, ", ".join(missing)))
    draw(signals, order, int(args.start * 1e9), int(args.end * 1e9),
         args.title or args.wave, args.output)


if __name__ == "__main__":
    main()
