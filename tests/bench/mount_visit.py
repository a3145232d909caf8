"""The first visit of a day on an sshfs mount against the same visit on the
disk (tests/e2e/hosts.py: host B's programs and files through the mount).

    mount_visit.py [CUSTOMERS] [ROUNDS]

For each host: the wall time from the start of tavbank to its main menu on
a new day (the daily rewrite of CUSTOMERS records, its log lines, the
backup) and on an ordinary visit of the same day; medians of ROUNDS, after
one unmeasured visit per host (its first save checkpoints every customer,
one batch of lines). The
ratio of the new-day visits is the figure; the new day's own part (new
day less ordinary) is shown beside it. Needs root, sshd, sshfs and
/dev/fuse; says so and ends otherwise."""
import datetime
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import hosts  # noqa: E402
from bank import Visit  # noqa: E402
from world import World, bank_record  # noqa: E402


def prepared(w, customers, new_day):
    recs = [bank_record("Customer %d" % i, "Knight %d" % i, PlayerNum=(i % 200) + 1, BankGold=1000 + i, BankGems=i % 7)
            for i in range(customers - 1)]
    recs.append(bank_record("John Doe", "Aragorn", PlayerNum=0, BankGold=10000, VisitsToday=1))
    w.set_customers(recs)
    day = datetime.date.today() - datetime.timedelta(days=1 if new_day else 0)
    w.stamp(day.year, day.month, day.day)
    # The log stays: its checkpoints, vouched for in TLBVOUCH.DAT, are not
    # written again, so an ordinary visit is one, and a new day costs its
    # rewrite, not the first save after a log moved aside as well.
    try:
        os.unlink(w.path("TLB-BACK.DAT"))
    except FileNotFoundError:
        pass


def to_menu(w, argv):
    t0 = time.monotonic()
    v = Visit(w, 1, 0, argv=argv)
    try:
        v.to_main_menu()
        took = time.monotonic() - t0
        assert v.fast_exit() == 0, v.s.stderr()
        return took
    finally:
        v.s.close()


def main():
    customers = int(sys.argv[1]) if len(sys.argv) > 1 else 150
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    why = hosts.missing()
    if why:
        print("skipped: two hosts on sshfs: " + why)
        return
    h = hosts.TwoHosts()
    try:
        w = World(max_visits=50, base=h.disk)
        w.add_player("Aragorn", "John Doe", gold=5000, bank=25000, gems=40)
        # As installed (cmake --install --strip): the copy in memory that a
        # program on a mount makes of itself reads the whole file.
        subprocess.run(["strip", w.bank + "tavbank"], check=True)
        times = {}
        for host in ("disk", "mount"):
            argv = w.visit_argv(1) if host == "disk" else h.b_argv(w.visit_argv(1), w.bank)
            # Unmeasured: this host's first save checkpoints every customer
            # (the log's identity seen from here is new to TLBVOUCH.DAT).
            prepared(w, customers, False)
            to_menu(w, argv)
            for new_day in (True, False):
                got = []
                for _ in range(rounds):
                    prepared(w, customers, new_day)
                    got.append(to_menu(w, argv))
                times[host, new_day] = statistics.median(got)
        disk, mount = times["disk", True], times["mount", True]
        print("first visit of a day to the main menu, %d customers: disk %.2f s, mount %.2f s: "
              "%.2fx (target at most 3x; %.2f s more on the mount)" % (customers, disk, mount, mount / disk, mount - disk))
        print("   tavbank stripped, %d bytes, as installed; the figures include its copy into memory on the mount"
              % os.path.getsize(w.bank + "tavbank"))
        print("   the new day's own part (less an ordinary visit of the same day): disk %.2f s, mount %.2f s; "
              "the visit's fixed pauses are in both" % (disk - times["disk", False], mount - times["mount", False]))
        w.cleanup()
    finally:
        h.close()


if __name__ == "__main__":
    main()
