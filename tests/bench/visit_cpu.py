"""CPU of the built tavbank as a caller meets it, on a socket pair.

    visit_cpu.py idle SECONDS   a visit waiting at the main menu for a key
    visit_cpu.py visit          one whole scripted visit
"""
import os
import resource
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from bank import Visit  # noqa: E402
from world import World, bank_record  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_of(pid):
    """user + system seconds of a running process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def world():
    w = World()
    w.add_player("Aragorn", "John Doe", gold=5000, bank=25000, gems=40)
    w.add_player("Legolas", "Jane Roe", gold=100, bank=0, gems=3, sex=5)
    w.set_customers([bank_record("John Doe", "Aragorn", BankGold=10000, BankGems=50),
                     bank_record("Jane Roe", "Legolas", BankGold=7, BankGems=1, PlayerNum=1)])
    return w


def idle(seconds):
    w = world()
    v = Visit(w, 1, 0)
    try:
        v.to_main_menu()
        time.sleep(0.5)
        c0, t0 = cpu_of(v.s.proc.pid), time.monotonic()
        time.sleep(seconds)
        c1, t1 = cpu_of(v.s.proc.pid), time.monotonic()
        used = c1 - c0
        shown = "%.3f s" % used if used > 0 else "below one clock tick (%.3f s)" % (1.0 / TICK)
        print("idle visit at the main menu: %s CPU in %.1f s = at most %.4f %% of one core "
              "(the door's no-busy-wait limit: 0.05 %%)"
              % (shown, t1 - t0, 100.0 * max(used, 1.0 / TICK) / (t1 - t0)))
    finally:
        v.s.kill()
        w.cleanup()


def visit():
    w = world()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    v = Visit(w, 1, 0)
    v.enter_bank()
    v.deposit_gold(3000)
    v.withdraw_gold(1200)
    v.deposit_gems(25)
    v.withdraw_gems(5)
    v.transfer("gold", "Legolas", 500)
    v.transfer("gems", "Legolas", 5)
    code = v.leave()
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    print("whole scripted visit (6 transactions, normal exit, code %d): %.1f ms CPU, %.1f s wall "
          "(the wall time is the visit's own pauses and waits)" % (code, cpu * 1000, wall))
    w.cleanup()


if __name__ == "__main__":
    if sys.argv[1] == "idle":
        idle(float(sys.argv[2]))
    else:
        visit()
