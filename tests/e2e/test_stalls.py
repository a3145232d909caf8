"""A visit stopped in the middle of its save, between LORD's write and the
bank's (SIGSTOP, past the 3.02 s stale limit), as a hung node or a machine
that froze leaves it: the next visit takes the locks over and settles the
save's intent; the stopped visit, resumed, writes nothing more; killed
(reaped or left a zombie), it loses nothing; an intent left through one
path of the bank's directory is settled through another (a bind mount).
Every coin stays where it was (hand + LORD's bank + this bank), the deposit
lands exactly once, and the books agree."""
import ctypes
import datetime
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from case import BankCase  # noqa: E402
from world import bank_record  # noqa: E402

AMOUNT = 4321
STALE_S = 3.02
INTENT = "TLBPAIR.DAT"

# -- stopping a run at one system call ------------------------------------
# No knob of the programs stops a save half done: the test traces the visit
# (ptrace) up to the return of the fsync that flushes LORD's record while
# the intent is in place, sends it SIGSTOP and lets go of it there. It
# stops after LORD's record is flushed and before the bank's lock is
# checked again, so what it finds when it goes on is the lock it lost. (A
# SIGSTOP timed by watching the files would land after the bank's write,
# or between that lock's check and the write: the gap docs/design.md
# leaves open.)
_libc = ctypes.CDLL(None, use_errno=True)
_libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
_libc.ptrace.restype = ctypes.c_long
PTRACE_SYSCALL, PTRACE_DETACH = 24, 17
PTRACE_SEIZE, PTRACE_INTERRUPT, PTRACE_GET_SYSCALL_INFO = 0x4206, 0x4207, 0x420E
PTRACE_O_TRACESYSGOOD = 1
SYSCALL_ENTRY, SYSCALL_EXIT = 1, 2
FSYNC = {0xC000003E: 74, 0xC00000B7: 82}  # by AUDIT_ARCH: x86_64, aarch64


class CannotTrace(Exception):
    pass


def _ptrace(request, pid, addr=0, data=0):
    if _libc.ptrace(request, pid, ctypes.c_void_p(addr), ctypes.c_void_p(data)) == -1:
        e = ctypes.get_errno()
        raise OSError(e, "ptrace %#x: %s" % (request, os.strerror(e)))


def _alarm(signum, frame):
    raise TimeoutError()


def stop_after_fsync(pid, path, when, timeout=30.0):
    """Stops process `pid` (a child of ours) with SIGSTOP right after an
    fsync of `path` returns while when() holds; no tracer stays behind."""
    if len(os.listdir("/proc/%d/task" % pid)) != 1:
        raise AssertionError("the visit runs more than one thread: the trace would miss its writes")
    try:
        _ptrace(PTRACE_SEIZE, pid, 0, PTRACE_O_TRACESYSGOOD)
    except OSError as e:
        raise CannotTrace(str(e))
    target = os.path.realpath(path)
    info = ctypes.create_string_buffer(88)  # struct ptrace_syscall_info
    old = signal.signal(signal.SIGALRM, _alarm)
    signal.setitimer(signal.ITIMER_REAL, timeout)
    try:
        _ptrace(PTRACE_INTERRUPT, pid)
        flushing = False
        while True:
            _, status = os.waitpid(pid, 0)
            if not os.WIFSTOPPED(status):
                raise AssertionError("the visit ended before its save's second write")
            sig = os.WSTOPSIG(status)
            if sig == signal.SIGTRAP | 0x80:
                _ptrace(PTRACE_GET_SYSCALL_INFO, pid, ctypes.sizeof(info), ctypes.addressof(info))
                op, arch = info.raw[0], struct.unpack_from("<I", info.raw, 4)[0]
                if op == SYSCALL_EXIT and flushing:
                    os.kill(pid, signal.SIGSTOP)  # taken on the way back to the program
                    _ptrace(PTRACE_DETACH, pid)
                    return
                if op == SYSCALL_ENTRY:
                    nr, fd = struct.unpack_from("<QQ", info.raw, 24)
                    flushing = False
                    if arch not in FSYNC:
                        raise CannotTrace("no system call table for audit arch %#x" % arch)
                    if nr == FSYNC[arch]:
                        try:
                            flushing = os.readlink("/proc/%d/fd/%d" % (pid, fd)) == target and when()
                        except OSError:
                            pass
                sig = 0
            elif status >> 16:
                sig = 0  # the stop we asked for, or a group-stop
            _ptrace(PTRACE_SYSCALL, pid, 0, sig)  # any other signal passed on
    except TimeoutError:
        os.kill(pid, signal.SIGKILL)
        raise AssertionError("the visit never flushed %s with %s in place" % (path, INTENT))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)


def state_of(pid):
    """The process state letter of /proc/<pid>/stat."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


class Stalls(BankCase):
    def setUp(self):
        super().setUp()
        self.w.add_player("Aragorn", "John Doe", gold=100000, bank=25000, gems=40)
        self.w.add_player("Legolas", "Jane Roe", gold=100, bank=0, gems=3, sex=5)
        # Visited today already: no interest moves the totals.
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=50000, BankGems=9, VisitsToday=1,
                                          GoldInterest=1, GemsInterest=1),
                              bank_record("Jane Roe", "Legolas", PlayerNum=1, BankGold=70, BankGems=1,
                                          VisitsToday=1, GoldInterest=1, GemsInterest=1)])
        t = datetime.date.today()
        self.w.stamp(t.year, t.month, t.day)
        self.totals = self.w.totals()
        self.hand, self.bank = self.w.host(0)["GoldInHand"], self.w.customer("John Doe")["BankGold"]

    def events(self):
        try:
            with open(self.w.path("TLBLOG.TXT"), "rb") as f:
                lines = f.read().decode("cp437").split("\r\n")[:-1]
        except FileNotFoundError:
            return []
        return [line.split(" ", 4)[4] for line in lines]

    def audit(self, *words):
        r = subprocess.run([self.w.bank + "tavbank", "AUDIT", *words], cwd=self.w.bank, capture_output=True, timeout=30,
                           stdin=subprocess.DEVNULL)
        return r.returncode, r.stdout.decode("ascii", "replace")

    def left_over(self):
        """Intents, lock files and work files still in either directory."""
        found = []
        for d in (self.w.bank, self.w.lord):
            for name in os.listdir(d):
                up = name.upper()
                if up.startswith("TLBPAIR.") or up.endswith((".DAX", ".TXX", ".TMP", ".STALE")):
                    found.append(name)
        return sorted(found)

    def stopped_in_its_save(self, node=1):
        """John's visit on `node`: a deposit, then X; stopped (SIGSTOP) with
        LORD's record flushed and the bank's not yet written."""
        v = self.start_visit(node, 0)
        v.enter_bank()
        v.deposit_gold(AMOUNT)
        v.s.send("X")  # the fast exit saves both records
        try:
            stop_after_fsync(v.s.proc.pid, self.w.lord_path("PLAYER.DAT"),
                             lambda: os.path.exists(self.w.path(INTENT)))
        except CannotTrace as e:
            self.skipTest("cannot trace the visit to stop it between its writes: %s" % e)
        self.assertEqual(state_of(v.s.proc.pid), "T")
        # Half of the pair is there, and the intent that says what the other half is.
        self.assertTrue(os.path.exists(self.w.path(INTENT)))
        self.assertEqual(self.w.host(0)["GoldInHand"], self.hand - AMOUNT)
        self.assertEqual(self.w.customer("John Doe")["BankGold"], self.bank)
        return v, time.monotonic()

    def other_deposit(self, node):
        """Jane's visit on `node`: 50 gold into the bank, then the caller
        hangs up (that end saves too). Returns its seconds to the menu."""
        t0 = time.monotonic()
        v = self.start_visit(node, 1)
        v.to_main_menu()
        menu = time.monotonic() - t0
        v.enter_bank()
        v.deposit_gold(50)
        v.s.hang_up()
        self.assertEqual(v.s.wait_exit(30), 1, v.s.stderr())
        self.assertEqual(self.w.customer("Jane Roe")["BankGold"], 70 + 50)
        return menu

    def quick_visit(self, node, argv=None):
        """John's visit to the menu, then a hang-up."""
        v = self.start_visit(node, 0, argv=argv)
        v.to_main_menu()
        v.s.hang_up()
        self.assertEqual(v.s.wait_exit(30), 1, v.s.stderr())

    def assert_deposit_landed_once(self):
        events = self.events()
        self.assertEqual(self.w.host(0)["GoldInHand"], self.hand - AMOUNT)
        self.assertEqual(self.w.customer("John Doe")["BankGold"], self.bank + AMOUNT)
        self.assertEqual([e for e in events if e.startswith('deposit gold %d "John Doe"' % AMOUNT)],
                         ['deposit gold %d "John Doe" bank %d gems 9' % (AMOUNT, self.bank + AMOUNT)])
        self.assertEqual(len([e for e in events if e.startswith('intent completed "John Doe"')]), 1, events)

    def assert_intent_accounted(self):
        """Totals as they were, and the stopped save's intent neither lost nor
        doubled: completed with its line, or kept aside with `intent kept`
        and the books naming the break."""
        self.assertEqual(self.w.totals(), self.totals)
        events = self.events()
        completed = [e for e in events if e.startswith("intent completed ")]
        kept = [e for e in events if e.startswith("intent kept ")]
        self.assertEqual(len(completed) + len(kept), 1, "\n".join(events))
        status, report = self.audit()
        if completed:
            self.assert_deposit_landed_once()
            self.assertEqual(self.left_over(), [])
            # No money at stake, but the cut save is an incident of the night.
            self.assertEqual(status, 3, report)
            self.assertIn("No breaks", report)
            self.assertIn("intent completed", report)
        else:
            self.assertTrue(kept[0].startswith('intent kept "John Doe" gold %d gems 0 ' % AMOUNT), kept[0])
            aside = [n for n in self.left_over() if n.startswith("TLBPAIR.") and n.endswith(".KEPT")]
            self.assertEqual(len(aside), 1, self.left_over())
            self.assertNotEqual(status, 0, report)
            self.assertIn("John Doe", report)
            self.assertIn("kept", report)

    # -- (a) stopped, settled by the next visit, then resumed -----------------
    def test_a_stopped_save_is_settled_by_the_next_visit_and_writes_nothing_when_resumed(self):
        v1, stopped = self.stopped_in_its_save(1)
        v2 = self.start_visit(2, 0)
        v2.to_main_menu()
        # Settled at the start of the visit, past the stale limit.
        self.assertGreater(time.monotonic() - stopped, STALE_S)
        self.assertFalse(os.path.exists(self.w.path(INTENT)))
        self.assert_deposit_landed_once()
        self.assertEqual(v2.fast_exit(), 0, v2.s.stderr())
        bank = self.w.bank_bytes()
        john = self.w.host(0)
        os.kill(v1.s.proc.pid, signal.SIGCONT)
        # It lost its locks while it stood: it writes nothing more and says so.
        self.assertEqual(v1.finish(), 2, v1.s.text())
        self.assertEqual(self.w.bank_bytes(), bank)
        self.assertEqual({k: self.w.host(0)[k] for k in ("GoldInHand", "GoldInBank", "Gems")},
                         {k: john[k] for k in ("GoldInHand", "GoldInBank", "Gems")})
        self.assert_intent_accounted()

    # -- (b), (c) stopped, then killed ------------------------------------------
    def test_a_stopped_save_killed_after_another_players_save_loses_nothing(self):
        v1, _ = self.stopped_in_its_save(1)
        self.other_deposit(2)
        v1.s.proc.kill()  # the sysop ends the hung node
        self.assertEqual(v1.s.proc.wait(), -signal.SIGKILL)
        self.quick_visit(1)
        self.assert_intent_accounted()

    # A zombie holds no lock: the next visit takes its locks over at once,
    # without waiting out the stale limit.
    def test_a_stopped_save_killed_and_not_reaped_loses_nothing(self):
        v1, _ = self.stopped_in_its_save(1)
        pid = v1.s.proc.pid
        os.kill(pid, signal.SIGKILL)  # not waited for: a zombie until the test reaps it
        deadline = time.monotonic() + 10
        while state_of(pid) != "Z":
            self.assertLess(time.monotonic(), deadline, "never a zombie")
            time.sleep(0.01)
        menu = self.other_deposit(2)
        self.assertEqual(state_of(pid), "Z")
        self.assertLess(menu, STALE_S, "the zombie's locks were waited for")
        self.quick_visit(1)
        self.assertEqual(v1.s.proc.wait(), -signal.SIGKILL)
        self.assert_intent_accounted()

    # -- (d) the bank's directory under a second path ---------------------------
    def test_an_intent_left_under_one_path_is_settled_under_another(self):
        if os.geteuid() != 0:
            self.skipTest("needs root for a bind mount")
        alt = tempfile.mkdtemp(prefix="tlb-bind-")
        self.addCleanup(shutil.rmtree, alt, ignore_errors=True)
        r = subprocess.run(["mount", "--bind", self.w.bank, alt], capture_output=True)
        if r.returncode != 0:
            self.skipTest("needs root for a bind mount")
        try:
            v1, _ = self.stopped_in_its_save(1)
            v1.s.proc.kill()
            v1.s.proc.wait()
            self.assertTrue(os.path.exists(os.path.join(alt, INTENT)))
            # The bank's own program, started under the other path: the
            # visit takes that path for the bank's (it puts it in TAVBANK2.DAT).
            self.quick_visit(2, argv=[os.path.join(alt, "tavbank"), "/N2", "/G" + self.w.lord.rstrip("/")])
            with open(self.w.path("TAVBANK2.DAT"), "rb") as f:
                self.assertEqual(f.read().split(b"\r\n")[1].decode(), alt.rstrip("/") + "/")
            self.assert_intent_accounted()
            self.assert_deposit_landed_once()  # completed, not kept
        finally:
            if subprocess.run(["umount", alt], capture_output=True).returncode != 0:
                subprocess.run(["umount", "-l", alt], capture_output=True)


if __name__ == "__main__":
    unittest.main()
