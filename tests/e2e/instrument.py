"""An instrument for the real-peer tests, written with pyserial: answers each
request line with the next reading of a file and records what it sent.

usage: instrument.py PORT REPLIES SENT [--baud N]
SENT is made once the port is open (pyserial's open empties what the port
held): a test waits for it before it sends. It ends by itself after a
minute."""
import argparse
import time

import serial


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port")
    parser.add_argument("replies")
    parser.add_argument("sent")
    parser.add_argument("--baud", type=int, default=19200)
    args = parser.parse_args()
    with open(args.replies) as f:
        readings = [line.rstrip("\n") for line in f if line.strip()]
    port = serial.Serial(args.port, args.baud, timeout=0.5)
    deadline = time.monotonic() + 60
    count = 0
    with open(args.sent, "w") as sent:
        while time.monotonic() < deadline:
            request = port.read_until(b"\n")
            if not request.endswith(b"\n"):
                continue
            if request != b"Y@\n":
                continue
            reading = readings[count % len(readings)]
            port.write(reading.encode() + b"\r\n")
            port.flush()
            sent.write(reading + "\n")
            sent.flush()
            count += 1


if __name__ == "__main__":
    main()
