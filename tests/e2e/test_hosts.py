"""Nodes on two hosts at once, one bank: host A on the disk, host B through
an sshfs mount of the same directories at the same path (hosts.py), host
B's programs run from the mount. A soak with transfers and a raced new day,
kill -9 rounds, visits started together, clocks apart (a minute across a
month's end, 25 hours, a clock reset to 2000): totals conserved, one daily
rewrite per day, no I/O error. Host B's connection dropped (sshfs makes it
again) and its sshfs killed under a visit: no signal death, no lock left,
nothing lost. Skipped, with the reason, where sshd, sshfs,
/dev/fuse or root are missing.

TLB_HOSTS_KILL_ROUNDS (default 12), TLB_HOSTS_TOGETHER (rounds of visits
started together, default 3), TLB_HOSTS_DEAD_ROUNDS (rounds of a killed
sshfs, each on a new mount, default 4), TLB_HOSTS_SEED."""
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

    def clock_world(self, stamp):
        """John Doe with 100,000 gold in the bank, the day stamp `stamp`."""
        w = World(max_visits=50, base=self.h.disk)
        self.addCleanup(w.cleanup)
        w.add_player("Aragorn", "John Doe", gold=5000, bank=25000, gems=40)
        w.set_customers([bank_record("John Doe", "Aragorn", PlayerNum=0, BankGold=100000, VisitsToday=1)])
        w.stamp(stamp.year, stamp.month, stamp.day)
        return w

    def visits_in_turn(self, w, starts, after=None):
        """Four visits to the main menu and out, by starts[0], starts[1], ...
        in turn; after(k) once visit k has ended."""
        for k in range(4):
            v = starts[k % 2](w, 1, 0)
            try:
                v.to_main_menu()
                self.assertEqual(v.fast_exit(), 0, v.s.stderr())
            finally:
                v.s.close()
            if after:
                after(k)

    def test_clocks_apart_across_a_months_end(self):
        """Host A just past a month's end, host B's clock a minute behind:
        visits alternating between them make one daily rewrite, one day's
        interest."""
        # The next month's first day, 20 s past midnight, on host A.
        today = datetime.date.today()
        first = datetime.date(today.year + today.month // 12, today.month % 12 + 1, 1)
        w = self.clock_world(first - datetime.timedelta(days=1))
        a_offset = int(time.mktime(datetime.datetime(first.year, first.month, 1, 0, 0, 20).timetuple())
                       - time.time())
        self.visits_in_turn(w, [self.on("A", a_offset), self.on("B", a_offset - 60)])
        self.assertEqual(w.customer("John Doe")["BankGold"], 110000)
        self.assertEqual(w.read_stamp(), (first.year, first.month, 1))
        lines = rewrites(w)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(re.match(r"%04d-%02d-01 00:00:" % (first.year, first.month), lines[0]), lines[0])

    # -- the mount fails under a visit ----------------------------------
    def mount_world(self):
        w = World(max_visits=50, base=self.h.disk)
        self.addCleanup(w.cleanup)
        w.add_player("Aragorn", "John Doe", gold=5000, bank=25000, gems=40)
        w.add_player("Legolas", "Jane Roe", gold=100, bank=0, gems=3, sex=5)
        w.set_customers([bank_record("John Doe", "Aragorn", PlayerNum=0, BankGold=1000, VisitsToday=1),
                         bank_record("Jane Roe", "Legolas", PlayerNum=1, BankGold=50, VisitsToday=1)])
        today = datetime.date.today()
        w.stamp(today.year, today.month, today.day)
        return w

    def locks_left(self, w):
        """Lock files on the disk (both directories)."""
        found = []
        for d in (w.bank, w.lord):
            for name in os.listdir(d):
                up = name.upper()
                if up.endswith((".DAX", ".TXX", ".CFX", ".$$X")) or up == "INFO.X":
                    found.append(os.path.join(d, name))
        return found

    def test_a_dropped_connection_costs_host_b_no_visit(self):
        """Host B's connection dropped twice mid-visit (sshfs makes it again),
        tavbank run from the mount: the visit goes on to its end, no
        signal, no lock left, every coin where it belongs."""
        w = self.mount_world()
        gold0, gems0 = w.totals()
        v = self.on("B")(w, 1, 0)
        try:
            v.enter_bank()
            self.h.drop_connection()
            v.deposit_gold(300)
            v.transfer("gold", "Legolas", 200)
            self.h.drop_connection()
            v.withdraw_gold(50)
            code = v.fast_exit()
            err = v.s.stderr()
        except AssertionError:
            # The screen went away: say how the program ended.
            code = v.s.wait_exit(10)
            self.assertGreaterEqual(code, 0, "died of signal %d" % -code)
            raise
        finally:
            v.s.close()
        self.assertEqual(code, 0, err)
        self.assertEqual(self.locks_left(w), [])
        self.assertEqual(w.customer("John Doe")["BankGold"], 1000 + 300 - 200 - 50)
        self.assertEqual(w.customer("Jane Roe")["BankGold"], 50 + 200)
        self.assertEqual(w.totals(), (gold0, gems0))
        with open(w.path("TLBLOG.TXT"), "rb") as f:
            self.assertIn(b'end fast code 0 "John Doe"', f.read())

    def dead_mount_visit(self, w):
        """A visit on host B at the banking menu with a deposit in memory;
        sshfs killed; then the fast exit, whose save meets the dead mount.
        Returns (exit code, seconds from the key to the end, stderr, seen)."""
        v = self.on("B")(w, 1, 0)
        try:
            v.enter_bank()
            v.deposit_gold(300)
            self.h.kill_sshfs()
            t0 = time.monotonic()
            v.s.send("Q")  # out of the bank, then the fast exit writes both records
            v.s.send("X")
            code = v.s.wait_exit(90)
            took = time.monotonic() - t0
            return code, took, v.s.stderr(), v.seen()
        finally:
            v.s.close()

    def test_a_dead_mount_ends_host_bs_visit_with_its_error(self):
        """sshfs killed under a visit on host B, tavbank run from the mount:
        the next save ends the visit with its I/O error line and code 2,
        never by a signal; host A lost nothing and has no lock of B's to
        wait for."""
        w = self.mount_world()
        gold0, gems0 = w.totals()
        before = w.customer("John Doe")["BankGold"], w.host(0)["GoldInHand"]
        code, took, err, seen = self.dead_mount_visit(w)
        self.assertGreaterEqual(code, 0, "died of signal %d" % -code)
        self.assertEqual(code, 2, err)
        self.assertIn("I/O error", err + seen)
        self.assertEqual(self.locks_left(w), [])
        # Nothing of the visit reached the disk: neither record, nor half of the pair.
        self.assertEqual((w.customer("John Doe")["BankGold"], w.host(0)["GoldInHand"]), before)
        self.assertEqual(w.totals(), (gold0, gems0))
        a = self.on("A")(w, 2, 1)
        try:
            a.enter_bank()
            a.deposit_gold(10)
            self.assertEqual(a.fast_exit(), 0)
        finally:
            a.s.close()
        self.assertEqual(w.customer("Jane Roe")["BankGold"], 60)
        self.assertLess(took, 60.0, "the wait never ended")

    # Errors that say the mount is gone (ENOTCONN, EIO, ESTALE) are not a
    # lost race: retried like one, each lock of the save, the exit handlers'
    # writes and the log waited about 3 s (24 s in all). A killed sshfs
    # closes its /dev/fuse descriptor, and the kernel then fails every call
    # on the mount at once: what is left is one 0.1 s retry a lock and the
    # visit's own pauses, in every round, whatever the visit was doing.
    def test_a_dead_mount_ends_host_bs_visit_within_10_s(self):
        """sshfs killed under a visit on host B with the guide's options, a
        new mount each round (TLB_HOSTS_DEAD_ROUNDS, default 4): every round
        ends with the I/O error line and code 2 within 10 s of the key."""
        rounds = int(os.environ.get("TLB_HOSTS_DEAD_ROUNDS", "4"))
        took_all, bad = [], []
        for r in range(rounds):
            if r > 0:
                self.h = hosts.TwoHosts()
                self.addCleanup(self.h.close)
            code, took, err, seen = self.dead_mount_visit(self.mount_world())
            self.h.close()
            took_all.append("%.1f" % took)
            if code != 2 or "I/O error" not in err + seen or took >= 10.0:
                bad.append("round %d: exit %s after %.1f s; stderr:\n%s" % (r + 1, code, took, err))
        self.assertEqual(bad, [], "seconds a round: %s" % ", ".join(took_all))

    # -- clocks ------------------------------------------------------------
    def test_clocks_a_day_apart_and_a_reset_clock_pay_once(self):
        """Host B 25 hours behind host A, then at 2000-01-01 (a dead
        battery): visits alternating between them pay one day's interest
        in all, stamp host A's date and never set it back; the host far
        behind says so in the log on each visit."""
        for what, b_offset in (("25 h behind", -25 * 3600),
                               ("at 2000-01-01", int(time.mktime(datetime.datetime(2000, 1, 1, 12).timetuple())
                                                     - time.time()))):
            with self.subTest(what):
                today = datetime.date.today()
                eve = today - datetime.timedelta(days=1)
                w = self.clock_world(eve)

                def stamped_today(k):
                    if k >= 1:
                        self.assertEqual(w.read_stamp(), (today.year, today.month, today.day))
                self.visits_in_turn(w, [self.on("B", b_offset), self.on("A")], stamped_today)
                self.assertEqual(w.customer("John Doe")["BankGold"], 110000)
                self.assertEqual(len(rewrites(w)), 1, rewrites(w))
                with open(w.path("TLBLOG.TXT"), "rb") as f:
                    notes = [line for line in f.read().decode("cp437").split("\r\n") if " note clock-behind " in line]
                # A note on each of host B's visits that found the stamp
                # more than a day ahead of its date: the first found the
                # eve's stamp, the second host A's.
                b_date = (datetime.datetime.now() + datetime.timedelta(seconds=b_offset)).date()
                want = int((eve - b_date).days > 1) + int((today - b_date).days > 1)
                self.assertEqual(len(notes), want, notes)
                if want:
                    self.assertIn("today %s stamp %s host " % (b_date.isoformat(), today.isoformat()), notes[-1])


if __name__ == "__main__":
    unittest.main()
