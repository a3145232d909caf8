"""Nodes on two hosts at once, one bank: host A on the disk, host B through
an sshfs mount of the same directories at the same path (hosts.py). A soak
with transfers and a raced new day, kill -9 rounds, visits started together
and two clocks apart across a month's end: totals conserved, one daily
rewrite per day, no I/O error. Skipped, with the reason, where sshd, sshfs,
/dev/fuse or root are missing.

TLB_HOSTS_KILL_ROUNDS (default 12), TLB_HOSTS_TOGETHER (rounds of visits
started together, default 3), TLB_HOSTS_SEED."""
import datetime
import os
import re
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hosts  # noqa: E402
from bank import Visit  # noqa: E402
from test_kill import kill_rounds  # noqa: E402
from test_soak import soak, soak_world  # noqa: E402
from world import World, bank_record  # noqa: E402

SEED = int(os.environ.get("TLB_HOSTS_SEED", "25"))


def rewrites(w):
    """The daily rewrites the log records."""
    try:
        with open(w.path("TLBLOG.TXT"), "rb") as f:
            return [line for line in f.read().decode("cp437").split("\r\n") if " rewrite processed " in line]
    except FileNotFoundError:
        return []


class Hosts(unittest.TestCase):
    def setUp(self):
        why = hosts.missing()
        if why:
            raise unittest.SkipTest("two hosts on sshfs: " + why)
        self.h = hosts.TwoHosts()
        self.addCleanup(self.h.close)

    def on(self, host, clock=None):
        """A visit starter for host "A" or "B", with the clock `clock` s off."""
        env = self.h.clock_env(clock) if clock is not None else None

        def start(w, node, playnum):
            argv = w.visit_argv(node)
            if host == "B":
                argv = self.h.b_argv(argv, w.bank)
            return Visit(w, node, playnum, argv=argv, env=env)
        return start

    def alternate(self):
        """Node n on host A when n is odd, on host B when even."""
        a, b = self.on("A"), self.on("B")
        return lambda w, node, playnum: (a if node % 2 else b)(w, node, playnum)

    def test_soak_on_both_hosts_with_a_raced_new_day(self):
        w = soak_world(base=self.h.disk)
        soak(self, w, 6, 2, 60.0, SEED, start=self.alternate())
        self.assertEqual(len(rewrites(w)), 1, rewrites(w))

    def test_kill_9_rounds_on_both_hosts(self):
        rounds = int(os.environ.get("TLB_HOSTS_KILL_ROUNDS", "12"))
        changed = kill_rounds(rounds, 4, SEED, starts=(self.on("A"), self.on("B")), base=self.h.disk)
        self.assertEqual(changed, [], "\n".join(changed))

    def test_visits_started_together(self):
        """Eight visits a round, four a host, all at one moment: each one
        runs to its end (a lost race for a lock is waited for)."""
        w = World(max_visits=50, base=self.h.disk)
        self.addCleanup(w.cleanup)
        for i in range(8):
            w.add_player("Knight%d" % i, "Player Number %d" % i, gold=5000, bank=0, gems=10)
        w.set_customers([bank_record("Player Number %d" % i, "Knight%d" % i, PlayerNum=i, BankGold=1000,
                                     VisitsToday=1) for i in range(8)])
        today = datetime.date.today()
        w.stamp(today.year, today.month, today.day)
        gold0, gems0 = w.totals()
        start, failed = self.alternate(), []
        go = threading.Barrier(8)

        def one(node):
            go.wait()
            v = start(w, node, node - 1)
            try:
                v.enter_bank()
                v.deposit_gold(100)
                code = v.fast_exit()
                if code != 0:
                    failed.append("node %d: exit %s: %s" % (node, code, v.s.stderr().strip()))
            except AssertionError as e:
                v.s.kill()
                failed.append("node %d: %s: %s" % (node, str(e).split("; screen:")[0], v.s.stderr().strip()))
            finally:
                v.s.close()

        for _ in range(int(os.environ.get("TLB_HOSTS_TOGETHER", "3"))):
            threads = [threading.Thread(target=one, args=(n,)) for n in range(1, 9)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        self.assertEqual(failed, [])
        self.assertEqual(w.totals(), (gold0, gems0))
        self.assertEqual(rewrites(w), [])

    def test_clocks_apart_across_a_months_end(self):
        """Host A just past a month's end, host B's clock a minute behind:
        visits alternating between them make one daily rewrite, one day's
        interest."""
        w = World(max_visits=50, base=self.h.disk)
        self.addCleanup(w.cleanup)
        w.add_player("Aragorn", "John Doe", gold=5000, bank=25000, gems=40)
        w.set_customers([bank_record("John Doe", "Aragorn", PlayerNum=0, BankGold=100000, VisitsToday=1)])
        # The next month's first day, 20 s past midnight, on host A.
        today = datetime.date.today()
        first = datetime.date(today.year + today.month // 12, today.month % 12 + 1, 1)
        eve = first - datetime.timedelta(days=1)
        w.stamp(eve.year, eve.month, eve.day)
        a_offset = int(time.mktime(datetime.datetime(first.year, first.month, 1, 0, 0, 20).timetuple())
                       - time.time())
        starts = [self.on("A", a_offset), self.on("B", a_offset - 60)]
        for k in range(4):
            v = starts[k % 2](w, 1, 0)
            try:
                v.to_main_menu()
                self.assertEqual(v.fast_exit(), 0, v.s.stderr())
            finally:
                v.s.close()
        self.assertEqual(w.customer("John Doe")["BankGold"], 110000)
        self.assertEqual(w.read_stamp(), (first.year, first.month, 1))
        lines = rewrites(w)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(re.match(r"%04d-%02d-01 00:00:" % (first.year, first.month), lines[0]), lines[0])


if __name__ == "__main__":
    unittest.main()
