"""The same job as k450demo's test, written the way a user would with
pyserial: send the request, read one CR LF line with a time-out, append the
text before its CR to RDGLOG.TXT, again until the time is up.

Usage: ref_poller.py DEVICE BAUD SECONDS
"""

import sys
import time

import serial

REQUEST = b"Y@\n"
REPLY_TIMEOUT_S = 5.0
MAX_LINE = 50


def main():
    device, baud, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    port = serial.Serial(device, baud, timeout=REPLY_TIMEOUT_S, rtscts=True)
    end = time.monotonic() + seconds
    with open("RDGLOG.TXT", "ab") as log:
        while time.monotonic() < end:
            port.reset_input_buffer()
            port.write(REQUEST)
            port.flush()
            reply = port.read_until(b"\n", MAX_LINE)
            if not reply.endswith(b"\n"):
                sys.exit(f"{device}: no reply line within {REPLY_TIMEOUT_S:.0f} s")
            log.write(reply.split(b"\r", 1)[0].rstrip(b"\n") + b"\r\n")
    port.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
