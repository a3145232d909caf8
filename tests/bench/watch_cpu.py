"""CPU of an idle visit with and without the sysop watching it.

    watch_cpu.py SECONDS   a visit waiting at the main menu, the caller on a
                           socket pair: SECONDS without a watcher, then
                           SECONDS with `tavbank WATCH 1` attached on a
                           pseudo-terminal
"""
import fcntl
import os
import struct
import sys
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bank import MAIN_PROMPT, Visit  # noqa: E402
from driver import Session  # noqa: E402
from visit_cpu import TICK, cpu_of, world  # noqa: E402


def measure(pids, seconds, sessions):
    """CPU seconds of each pid over `seconds`, reading every session meanwhile."""
    c0 = [cpu_of(p) for p in pids]
    t0 = time.monotonic()
    while time.monotonic() - t0 < seconds:
        for s in sessions:
            s.pump(0.1)
    wall = time.monotonic() - t0
    return [cpu_of(p) - c for p, c in zip(pids, c0)], wall


def shown(used, wall):
    text = "%.3f s" % used if used > 0 else "below one clock tick (%.3f s)" % (1.0 / TICK)
    return "%s CPU in %.1f s = at most %.4f %% of one core" % (text, wall, 100.0 * max(used, 1.0 / TICK) / wall)


def main(seconds):
    w = world()
    v = Visit(w, 1, 0)
    seat = None
    try:
        v.to_main_menu()
        time.sleep(0.5)
        (node,), wall = measure([v.s.proc.pid], seconds, [v.s])
        print("no watcher:   the node %s (the door's no-busy-wait limit: 0.05 %%)" % shown(node, wall))
        seat = Session([w.bank + "tavbank", "WATCH", "1"], cwd=w.bank, mode="pty", rows=26)
        fcntl.ioctl(seat.master, termios.TIOCSWINSZ, struct.pack("HHHH", 26, 80, 0, 0))
        seat.wait_for(MAIN_PROMPT)
        time.sleep(0.5)
        (node, watcher), wall = measure([v.s.proc.pid, seat.proc.pid], seconds, [v.s, seat])
        print("with watcher: the node %s; the watcher %s" % (shown(node, wall), shown(watcher, wall)))
    finally:
        if seat is not None:
            seat.kill()
        v.s.kill()
        w.cleanup()


if __name__ == "__main__":
    main(float(sys.argv[1]))
