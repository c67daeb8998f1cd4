"""The least cycle a peer that delivers in bursts allows, by a model of the
line alone: what the program could reach if neither it nor the peer took any
host time at all.

The peer hands over, at free-running ticks every `interval` seconds, the
characters whose stop bits have ended by then. The program's UART takes
each character at the later of its arrival and one character time after
the one before (a burst is still taken at the wire rate), and raises its
receive time-out four character times after the last. The next request
starts `host` seconds after that, and the peer starts its reply as the
request's last stop bit ends. The cycle locks to the ticks, so the model
runs until it settles and averages what it settled to."""

import itertools
import math

SETTLE_CYCLES = 200
AVERAGED_CYCLES = 100


def least_cycle(character_s, request_chars, reply_chars, timeout_chars, interval_s, host_s=0.0):
    start = 0.0
    lengths = []
    for _ in range(SETTLE_CYCLES + AVERAGED_CYCLES):
        reply_from = start + request_chars * character_s
        taken = -math.inf
        for n in range(1, reply_chars + 1):
            ends = reply_from + n * character_s
            # A hair under a tick counts as that tick: floating error must
            # not move a character to the next one.
            arrives = math.ceil(ends / interval_s - 1e-9) * interval_s
            taken = max(arrives, taken + character_s)
        following = taken + timeout_chars * character_s + host_s
        lengths.append(following - start)
        start = following
    return sum(lengths[SETTLE_CYCLES:]) / AVERAGED_CYCLES


def host_allowance(character_s, request_chars, reply_chars, timeout_chars, interval_s, bound_s):
    """The most host time a cycle may take, to the microsecond, for the
    model's cycle to stay within `bound_s`; None when even none is too
    much."""
    allowed = None
    for micros in itertools.count():
        host = micros * 1e-6
        if least_cycle(character_s, request_chars, reply_chars, timeout_chars, interval_s,
                       host) > bound_s:
            break
        allowed = host
    return allowed
