"""A TLBPAIR.DAT that no save of ours wrote, found by the next visit: crafted
to look like a save cut in two (another player's 2,000,000 gold in hand, a
record a million records past the end of its file, the old format naming a
path of its own) or no intent at all (a link to /dev/zero, a FIFO, a sparse
1 GiB file, a directory). The visit sets it aside as TLBPAIR.<id>.BAD with
`intent refused`, writes nothing from it, reaches its menu in a clean
visit's time, banks as ever and ends at once when the caller hangs up; no
file but the visitor's two records changes, no coin is made, and the books
name what was set aside."""
import datetime
import hashlib
import os
import re
import stat
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from case import BankCase  # noqa: E402
from world import BANK_SIZE, HOST_FIELDS, HOST_SIZE, World, bank_record  # noqa: E402

INTENT = "TLBPAIR.DAT"
AMOUNT = 100
MILLION = 1000000
# A visit's own time to its menu, plus "a second or two" at most.
SLACK = 1.5
HANG_UP_LIMIT = 2.0
STRANGER = b"TLB lock host=elsewhere pid=1 id=0badc0de n=0000000000000001\n"
REFUSED = re.compile(r' node 1 intent refused reason "([^"]*)" aside "(TLBPAIR\.[^"]+\.BAD)"$')


def hx(data):
    return (data if isinstance(data, bytes) else data.encode("cp437")).hex()


def intent(name, visitor, pieces, after, change=(0, 0), lines=()):
    """An intent in this version's layout (src/bankdb/save_intent.h)."""
    out = ["TLB pair intent 2", "run " + hx(STRANGER), "bank-lock " + hx(STRANGER),
           "name " + hx(name), "visitor %d" % visitor]
    out += ["piece %s %d %s %s" % (f, at, hx(old), hx(new)) for f, at, old, new in pieces]
    out += ["after %d %d" % after, "change %d %d" % change] + ["line " + hx(l) for l in lines] + ["end"]
    return ("\n".join(out) + "\n").encode("ascii")


def with_hand(rec, delta):
    """LORD's record with `delta` more gold in hand."""
    rec = bytearray(rec)
    off = HOST_FIELDS["GoldInHand"][0]
    struct.pack_into("<i", rec, off, struct.unpack_from("<i", rec, off)[0] + delta)
    return bytes(rec)


def kind(path):
    """What is at path, without opening anything but a small regular file."""
    st = os.lstat(path)
    if stat.S_ISLNK(st.st_mode):
        return ("link", os.readlink(path))
    if stat.S_ISFIFO(st.st_mode):
        return ("fifo",)
    if stat.S_ISDIR(st.st_mode):
        return ("directory", tuple(sorted((n, kind(os.path.join(path, n))) for n in os.listdir(path))))
    if not stat.S_ISREG(st.st_mode):
        return ("other", stat.S_IFMT(st.st_mode))
    if st.st_size > 1 << 20:
        return ("file", st.st_size)
    with open(path, "rb") as f:
        return ("file", st.st_size, hashlib.sha1(f.read()).hexdigest())


# -- the planted files: each makes TLBPAIR.DAT and says what the refusal names --
def jane_in_hand(w, name, visitor, lines=()):
    """Jane's LORD record with 2,000,000 more gold in hand, the bank's record
    of `visitor` as it is."""
    jane = w.host_bytes()[HOST_SIZE:2 * HOST_SIZE]
    rec = w.bank_bytes()[visitor * BANK_SIZE:(visitor + 1) * BANK_SIZE]
    r = w.customers()[visitor]
    return intent(name, visitor, [("player", HOST_SIZE, jane, with_hand(jane, 2000000)),
                                  ("bank", visitor * BANK_SIZE, rec, rec)],
                  (r["BankGold"], r["BankGems"]), lines=lines)


def another_players_gold(w):
    return jane_in_hand(w, "John Doe", 0)


def unexplained_gold(w):
    return jane_in_hand(w, "Jane Roe", 1)


def bank_record_past_the_end(w):
    at = (len(w.customers()) + MILLION) * BANK_SIZE
    return intent("John Doe", at // BANK_SIZE,
                  [("bank", at, b"", bank_record("John Doe", "Aragorn", BankGold=MILLION))], (MILLION, 0),
                  change=(MILLION, 0))


def lord_record_past_the_end(w):
    john = w.host_bytes()[:HOST_SIZE]
    rec = w.bank_bytes()[:BANK_SIZE]
    return intent("John Doe", 0, [("player", MILLION * HOST_SIZE, john, with_hand(john, 2000000)),
                                  ("bank", 0, rec, rec)], (50000, 9))


def old_format_naming_a_path(w):
    """The layout of the version before, whose pieces named their files by
    path: here copies of the two files in a directory of its own."""
    there = os.path.join(w.root, "elsewhere")
    player, bank = os.path.join(there, "PLAYER.DAT"), os.path.join(there, "BANKPLAY.DAT")
    john, rec = w.host_bytes()[:HOST_SIZE], w.bank_bytes()[:BANK_SIZE]
    os.makedirs(there, exist_ok=True)
    for path, data in ((player, w.host_bytes()), (bank, w.bank_bytes())):
        with open(path, "wb") as f:
            f.write(data)
    rich = bank_record("John Doe", "Aragorn", BankGold=MILLION)
    lines = ["TLB pair intent 1", "run " + hx(STRANGER), "bank-lock " + hx(STRANGER), "name " + hx("John Doe"),
             "player " + hx(player), "player-at 0", "player-old " + hx(john),
             "player-new " + hx(with_hand(john, 2000000)), "bank " + hx(bank), "bank-at 0", "visitor 0",
             "bank-old " + hx(rec), "bank-new " + hx(rich), "after %d 9" % MILLION, "change %d 0" % MILLION, "end"]
    return ("\n".join(lines) + "\n").encode("ascii")


def write(make):
    def plant(w):
        data = make(w)
        with open(w.path(INTENT), "wb") as f:
            f.write(data)
    return plant


def link_to_dev_zero(w):
    os.symlink("/dev/zero", w.path(INTENT))


def fifo(w):
    os.mkfifo(w.path(INTENT))


def sparse_gib(w):
    with open(w.path(INTENT), "wb") as f:
        f.truncate(1 << 30)


def directory(w):
    os.mkdir(w.path(INTENT))
    with open(os.path.join(w.path(INTENT), INTENT), "wb") as f:
        f.write(another_players_gold(w))


CRAFTED = [  # (what, plant, the refusal's reason holds)
    ("another player's 2,000,000 gold in hand", write(another_players_gold), "a LORD record of another player"),
    ("2,000,000 gold in hand that no line names", write(unexplained_gold),
     "2000000 gold and 0 gems its lines do not name"),
    ("a bank record a million records past the end", write(bank_record_past_the_end), "outside BANKPLAY.DAT"),
    ("a LORD record a million records past the end", write(lord_record_past_the_end), "past the end of PLAYER.DAT"),
    ("the old format, naming a path", write(old_format_naming_a_path), "unreadable"),
]
NO_INTENT = [
    ("a link to /dev/zero", link_to_dev_zero, "a link"),
    ("a FIFO", fifo, "not a regular file"),
    ("a sparse 1 GiB file", sparse_gib, "too big"),
    ("a directory", directory, "a directory"),
]


class Planted(BankCase):
    maxDiff = None

    def new_world(self):
        """John Doe (record 0 in both files) and Jane Roe (record 1), visited
        today already (no interest moves a total), and a first clean visit
        of John's: the log's checkpoints, the vouch note and the backup
        made, its time to the menu returned."""
        self.addCleanup(self.w.cleanup)  # the one before (the case's own, or the last row's)
        w = self.w = World()
        self.add_john_and_jane()
        w.set_customers([bank_record("John Doe", "Aragorn", BankGold=50000, BankGems=9, VisitsToday=1,
                                     GoldInterest=1, GemsInterest=1),
                         bank_record("Jane Roe", "Legolas", PlayerNum=1, BankGold=70, BankGems=1, VisitsToday=1,
                                     GoldInterest=1, GemsInterest=1)])
        t = datetime.date.today()
        w.stamp(t.year, t.month, t.day)
        return self.visit(deposit=False)[0]

    def visit(self, deposit=True):
        """John's visit on node 1 over a socket: to the menu, a deposit, the
        caller hanging up. Returns (seconds to the menu, seconds from the
        hang-up to the end, exit code)."""
        t0 = time.monotonic()
        v = self.start_visit(1, 0)
        v.to_main_menu()
        menu = time.monotonic() - t0
        if deposit:
            v.enter_bank()
            v.deposit_gold(AMOUNT)
        t1 = time.monotonic()
        v.s.hang_up()
        code = v.s.wait_exit(30)
        return menu, time.monotonic() - t1, code

    def log(self):
        with open(self.w.path("TLBLOG.TXT"), "rb") as f:
            return f.read().decode("cp437").split("\r\n")[:-1]

    def snapshot(self):
        """Every entry of the world's directory, LORD's and the bank's, but
        the log, the intent and what was set aside and BANK-USE.TXT (the
        activity report every visit writes anew); the two record files and
        the backup TLB-BACK.DAT (which a visit writes at its start) with the
        visitor's records cut out."""
        w, out = self.w, {}
        for d in (w.root, w.lord, w.bank):
            for name in os.listdir(d):
                path = os.path.join(d, name)
                if path.rstrip("/") in (w.lord.rstrip("/"), w.bank.rstrip("/")):
                    continue
                if name in ("TLBLOG.TXT", INTENT, "BANK-USE.TXT", "TLB-BACK.DAT", "PLAYER.DAT", "BANKPLAY.DAT") or \
                        re.fullmatch(r"TLBPAIR\..+\.BAD", name):
                    continue
                out[path] = kind(path)
        out["PLAYER.DAT but John's"] = w.host_bytes()[HOST_SIZE:]
        out["BANKPLAY.DAT but John's"] = w.bank_bytes()[BANK_SIZE:]
        out["TLB-BACK.DAT but John's"] = w.bank_bytes("TLB-BACK.DAT")[BANK_SIZE:]
        return out

    def audit(self):
        r = subprocess.run([self.w.bank + "tavbank", "AUDIT"], cwd=self.w.bank, capture_output=True, timeout=30,
                           stdin=subprocess.DEVNULL)
        return r.returncode, r.stdout.decode("ascii", "replace")

    def refused(self, plant, reason):
        """Plants with plant(world), runs a visit and checks everything the
        refusal promises; `reason` is what its line names (None: anything)."""
        clean = self.new_world()
        w = self.w
        plant(w)
        planted = kind(w.path(INTENT))
        before, totals, lines = self.snapshot(), w.totals(), len(self.log())
        john, cust = w.host(0), w.customer("John Doe")
        sizes = len(w.host_bytes()), len(w.bank_bytes())

        menu, hang_up, code = self.visit()
        new = self.log()[lines:]
        events = [l.split(" ", 4)[4] for l in new]
        said = "; the log:\n" + "\n".join(new)
        # No coin made, no file grown, nothing written from it.
        self.assertEqual(w.totals(), totals, "gold and gems of all players changed" + said)
        self.assertEqual((len(w.host_bytes()), len(w.bank_bytes())), sizes, "a record file changed its size")
        after = self.snapshot()
        self.assertEqual({k: (before.get(k), after.get(k)) for k in set(before) | set(after)
                          if before.get(k) != after.get(k)}, {}, "files changed (before, after)" + said)
        # Set aside as it was, with its line, and nothing in its place.
        refusals = [REFUSED.search(l) for l in new if REFUSED.search(l)]
        self.assertEqual(len(refusals), 1, "no single refusal" + said)
        why, aside = refusals[0].groups()
        if reason is not None:
            self.assertIn(reason, why)
        self.assertFalse(os.path.lexists(w.path(INTENT)), "the planted file is still there")
        self.assertEqual(kind(w.path(aside)), planted)
        self.assertEqual([e for e in events if e.startswith("intent ") and "refused" not in e], [])
        # The visitor banked as ever: the deposit landed and was logged.
        self.assertEqual(w.host(0)["GoldInHand"], john["GoldInHand"] - AMOUNT)
        self.assertEqual(w.host(0)["GoldInBank"], john["GoldInBank"])
        self.assertEqual(w.customer("John Doe")["BankGold"], cust["BankGold"] + AMOUNT)
        self.assertIn('deposit gold %d "John Doe" bank %d gems %d' % (AMOUNT, cust["BankGold"] + AMOUNT,
                                                                    cust["BankGems"]), events)
        self.assertEqual([e for e in events if e.startswith(("save-failed", "error"))], [])
        # The caller lost no time and was let go at once.
        self.assertLessEqual(menu, clean + SLACK, "the menu came %.2f s after the start (clean: %.2f s)"
                             % (menu, clean))
        self.assertLess(hang_up, HANG_UP_LIMIT, "the visit ended %.2f s after the hang-up" % hang_up)
        self.assertEqual(code, 1)
        self.assertIn('end hang-up code 1 "John Doe"', events)
        # The books name what was set aside, and do not sign off while it is there.
        status, report = self.audit()
        self.assertIn(aside, report)
        self.assertNotEqual(status, 0, report)

    def test_crafted_intents_are_set_aside_and_write_nothing(self):
        for what, plant, reason in CRAFTED:
            with self.subTest(what):
                self.refused(plant, reason)

    def test_what_is_no_intent_at_all_is_set_aside_without_a_wait(self):
        for what, plant, reason in NO_INTENT:
            with self.subTest(what):
                self.refused(plant, reason)

    # Interest is paid into this bank's balance, never into a LORD purse: a
    # line calling the 2,000,000 in Jane's hand interest explains none of it.
    def test_a_forged_interest_line_makes_no_gold_in_hand(self):
        def forged(w):
            stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
            r = w.customer("Jane Roe")
            return jane_in_hand(w, "Jane Roe", 1, lines=['%s node 1 interest gold 2000000 "Jane Roe" bank %d gems %d'
                                                         % (stamp, r["BankGold"], r["BankGems"])])
        self.refused(write(forged), None)


if __name__ == "__main__":
    unittest.main()
