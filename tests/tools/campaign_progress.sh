#!/usr/bin/env bash
# k450campaign's progress, as the real program on a pty: one status line
# drawn over with CR, cut to the terminal's width, failures printed above
# it, and the line taken away before the summary. With
# standard output a pipe: no status line at all.
set -euo pipefail
: "${K450CAMPAIGN:?}"
exec /usr/bin/python3 - "$K450CAMPAIGN" <<'PY'
import fcntl, os, re, struct, subprocess, sys, tempfile, termios

# The failing seeds below keep their files, as a campaign's failures do: in
# a temporary directory of this test's own.
scratch = tempfile.TemporaryDirectory()
os.environ["TMPDIR"] = scratch.name

campaign = sys.argv[1]
STATUS = re.compile(rb"\rk450campaign: (\d+)/(\d+) seeds, (\d+) failed, "
                    rb"(time left unknown|[0-9.]+ seeds/s, [0-9hms ]+ left)\x1b\[K")

def fail(why, out=b""):
    sys.exit("FAIL: %s\n%r" % (why, out))

def on_pty(args, columns):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    child = subprocess.Popen([campaign] + args, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the child has gone and the pty is closed
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    return child.wait(), out.replace(b"\r\n", b"\n")

def statuses(out, total):
    found = [m for m in STATUS.finditer(out)]
    if not found:
        fail("no status line", out)
    done = [int(m.group(1)) for m in found]
    if done != sorted(done) or done[0] != 0 or done[-1] != total:
        fail("seeds done went %s" % done, out)
    return found

# Passing seeds, one skipped: the line ends at 6 of 6, then it is erased
# and the summary follows.
status, out = on_pty(["--seeds", "6", "--first", "1", "--jobs", "2", "--skip", "3"], 80)
if status != 0:
    fail("status %d" % status, out)
found = statuses(out, 6)
rest = out[found[-1].end():]
if not rest.startswith(b"\r\x1b[Kk450campaign: seeds 1..6, 5 passed, 0 failed, 1 skipped"):
    fail("the summary does not replace the status line", out)
if b"\n" in out[:found[-1].end()]:
    fail("a line feed before the summary", out)

# Every seed fails (a program that leaves nothing): each failure is printed
# on lines of its own above the status line, which counts it.
status, out = on_pty(["--seeds", "3", "--jobs", "1", "--program", "/bin/true"], 80)
if status != 1:
    fail("status %d with failing seeds" % status, out)
found = statuses(out, 3)
if int(found[-1].group(3)) != 3:
    fail("the status line does not count the failures", out)
for seed in (1, 2, 3):
    if not re.search(rb"\r\x1b\[KFAIL seed %d: [^\r]*\n" % seed, out):
        fail("seed %d's failure is not printed over the status line" % seed, out)

# A narrow terminal: the line is cut short of its width, so that it never
# wraps (a wrapped line could not be drawn over).
status, out = on_pty(["--seeds", "2", "--jobs", "1", "--program", "/bin/true"], 30)
drawn = re.findall(rb"\r([^\r\n\x1b]*)\x1b\[K", out)
if not drawn or any(len(line) > 29 for line in drawn) or not drawn[0].startswith(b"k450campaign: 0/2 seeds"):
    fail("status lines on 30 columns: %r" % drawn, out)

# Not a terminal: the summary only.
out = subprocess.run([campaign, "--seeds", "2", "--jobs", "2"], stdout=subprocess.PIPE, check=True).stdout
if b"\r" in out or b"\x1b" in out or b"seeds/s" in out:
    fail("a status line on a pipe", out)
if not out.startswith(b"k450campaign: seeds 1..2, 2 passed"):
    fail("the summary is not all there is", out)
print("ok")
PY
