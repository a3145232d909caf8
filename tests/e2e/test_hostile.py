"""A hostile neighbour and a sysop's worst day: files planted where the log
and the seat live, escapes in names, descriptors that are no caller, and the
sysop ending a visit from outside with `tavbank KICK`."""
import os
import pwd
import signal
import socket
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from case import BankCase  # noqa: E402
from bank import BANK_PROMPT, MAIN_PROMPT  # noqa: E402
from world import bank_record  # noqa: E402

ESCAPES = b"\x1b]0;OWNED\x07\x1b[2Jtype your password:"
F10 = b"\x1b[21~"
DETACH = b"\x1d"


def run_as(user, fn):
    """fn() in a child that runs as user; returns the child's pid."""
    pid = os.fork()
    if pid == 0:
        try:
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)
            fn()
        finally:
            os._exit(0)
    return pid


class Hostile(BankCase):
    def setUp(self):
        super().setUp()
        self.add_john_and_jane()

    def log_bytes(self):
        with open(self.w.path("TLBLOG.TXT"), "rb") as f:
            return f.read()

    def tavbank(self, *words, mode="pipe", **kw):
        return self.session([self.w.bank + "tavbank"] + [str(x) for x in words], mode=mode, **kw)

    def deposit_and_leave(self, v, amount):
        v.enter_bank()
        v.deposit_gold(amount)
        return v.leave()

    # -- the log ------------------------------------------------------------
    def test_a_fifo_at_the_log_never_holds_a_visit(self):
        log = self.w.path("TLBLOG.TXT")
        # Planted before the visit, nobody reading it.
        os.mkfifo(log)
        v = self.start_visit(1, 0)
        self.assertEqual(self.deposit_and_leave(v, 1000), 0)
        self.assertEqual(v.s.stderr().count("The log TLBLOG.TXT is unavailable for this run"), 1)
        self.assertEqual(self.w.customer("John Doe")["BankGold"], 1000)
        self.assertTrue(stat.S_ISFIFO(os.lstat(log).st_mode))
        self.assertFalse(os.path.exists(self.w.path("TLBLOG.TXX")))
        # Planted during the visit, a reader holding it open: the deposit's
        # Enter answers at once.
        os.unlink(log)
        v = self.start_visit(1, 0)
        v.enter_bank()
        os.unlink(log)
        os.mkfifo(log)
        reader = os.open(log, os.O_RDONLY | os.O_NONBLOCK)
        try:
            v.deposit_gold(500)
            self.assertEqual(v.leave(), 0)
            self.assertEqual(os.read(reader, 4096), b"")  # nothing went into it
        finally:
            os.close(reader)
        self.assertEqual(self.w.customer("John Doe")["BankGold"], 1500)

    def test_a_log_at_the_size_limit_loses_lines_whole(self):
        self.w.set_customers([bank_record("John Doe", "Aragorn", BankGold=10000),
                              bank_record("Jane Roe", "Legolas", BankGold=7, PlayerNum=1)])
        with open(self.w.path("TLBLOG.TXT"), "wb") as f:
            f.write(b"2026-12-22 08:15:03 node 9 start \"Old\" lord \"Old\"\r\n" * 400)
        before = self.log_bytes()
        limit = len(before) + 20  # room for part of a line, never a whole one
        v = self.start_visit(1, 0, argv=["prlimit", "--fsize=%d" % limit] + self.w.visit_argv(1))
        v.enter_bank()
        self.assertTrue(v.transfer("gold", "Legolas", 700))
        v.wait_prompt(BANK_PROMPT)
        self.assertEqual(v.leave(), 0)
        self.assertEqual(self.log_bytes(), before)
        self.assertEqual(self.w.customer("Jane Roe")["BankGold"], 707)

    # -- a stranger's seat ----------------------------------------------------
    @unittest.skipUnless(os.geteuid() == 0, "needs root to plant a socket as another user")
    def test_a_strangers_socket_is_never_read(self):
        nobody = pwd.getpwnam("nobody")
        os.chmod(self.w.root, 0o755)
        os.chmod(self.w.bank, 0o777)  # the bank's directory writable by others
        sock = self.w.path("TLBNODE.1")
        r, w = os.pipe()

        def plant():
            os.close(r)
            with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
                s.bind(sock)
                os.chmod(sock, 0o777)
                s.listen(8)
                os.write(w, b"+")
                s.settimeout(60)
                while True:
                    try:
                        c, _ = s.accept()
                    except OSError:
                        return
                    os.write(w, b"c")  # someone connected
                    try:
                        c.send(b"I1\t" + ESCAPES + b"\t00:00:00\t30\t" + ESCAPES)
                        c.send(b"R" + ESCAPES)
                    except OSError:
                        pass
                    c.close()

        planter = run_as(nobody, plant)
        os.close(w)
        try:
            self.assertEqual(os.read(r, 1), b"+")
            listing = self.tavbank("WATCH")
            self.assertEqual(listing.wait_exit(), 0)
            self.assertIn(b"node 1: a visit of user nobody; run WATCH as that user", listing.raw)
            seat = self.tavbank("WATCH", 1, mode="pty")
            self.assertEqual(seat.wait_exit(), 1)
            self.assertIn("Node 1 is a visit of user nobody; run WATCH as that user.", seat.text())
            kick = self.tavbank("KICK", 1)
            self.assertEqual(kick.wait_exit(), 1)
            self.assertIn(b"run KICK as that user", kick.raw)
            for out in (listing.raw, seat.raw, kick.raw):
                self.assertNotIn(b"\x1b", out)
                self.assertNotIn(b"OWNED", out)
            # A real visit on that node goes on without a seat, and says so.
            v = self.start_visit(1, 0)
            self.assertEqual(self.deposit_and_leave(v, 100), 0)
            self.assertIn(b'node 1 watch no-seat socket of user "nobody"', self.log_bytes())
            self.assertTrue(os.path.exists(sock))  # not ours to remove
        finally:
            os.kill(planter, signal.SIGKILL)
            os.waitpid(planter, 0)
        os.set_blocking(r, False)
        try:
            connected = os.read(r, 64)
        except BlockingIOError:
            connected = b""
        os.close(r)
        self.assertEqual(connected, b"")

    def test_escapes_in_names_never_reach_the_sysops_terminal(self):
        self.w.add_player("Gimli", "Bad \x1b]0;OWNED\x07\x1b[2J Guy", gold=10, bank=0)
        v = self.start_visit(1, 2)
        v.to_main_menu()
        # A first watcher that names its terminal with escapes.
        first = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.addCleanup(first.close)
        first.connect(self.w.path("TLBNODE.1"))
        first.send(b"W" + ESCAPES)
        first.settimeout(10)
        self.assertEqual(first.recv(8192)[:1], b"F")
        listing = self.tavbank("WATCH")
        self.assertEqual(listing.wait_exit(), 0)
        second = self.tavbank("WATCH", 1, mode="pty")
        self.assertEqual(second.wait_exit(), 1)
        self.assertIn("already watched by", second.text())
        self.assertIn(b"Bad ?]0;OWNED??[2J Guy", listing.raw)
        for out in (listing.raw, second.raw):
            self.assertNotIn(b"\x1b", out)
            self.assertNotIn(b"\x07", out)
        first.close()
        self.assertEqual(v.fast_exit(), 0)

    # -- /H -------------------------------------------------------------------
    def test_h_takes_only_a_connected_stream(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        datagram = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        pr, pw = os.pipe()
        self.addCleanup(os.close, pr)
        self.addCleanup(os.close, pw)
        self.addCleanup(listener.close)
        self.addCleanup(datagram.close)
        self.w.write_info(1, 0)
        info = self.w.read_info(1)
        for name, fd, why in (("pipe", pw, "is not a socket"), ("listening socket", listener.fileno(),
                                                                 "is a listening socket"),
                              ("datagram socket", datagram.fileno(), "is not a stream socket"),
                              ("closed descriptor", 200, "is not open")):
            with self.subTest(name):
                started = time.monotonic()
                p = subprocess.run(self.w.visit_argv(1) + ["/H%d" % fd], cwd=self.w.bank,
                                   pass_fds=(fd,) if fd != 200 else (), stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=20)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stderr.decode().count("\n"), 1, p.stderr)
                self.assertIn("The connection /H%d %s" % (fd, why), p.stderr.decode())
                self.assertLess(time.monotonic() - started, 10)  # far below the inactivity limit
        self.assertEqual(self.w.read_info(1), info)
        os.set_blocking(pr, False)
        with self.assertRaises(BlockingIOError):
            os.read(pr, 1)  # nothing was sent into the pipe

    # -- KICK -------------------------------------------------------------------
    def test_kick_ends_a_visit_with_both_records(self):
        for watched in (False, True):
            with self.subTest(watched=watched):
                v = self.start_visit(1, 0)
                v.enter_bank()
                v.deposit_gold(1000)  # held in memory until the visit ends
                seat = None
                if watched:
                    seat = self.tavbank("WATCH", 1, mode="pty", rows=26)
                    seat.wait_for(BANK_PROMPT)
                kick = self.tavbank("KICK", 1)
                self.assertEqual(kick.wait_exit(30), 0)
                self.assertIn(b"The visit on node 1 has ended (exit code 1).", kick.raw)
                self.assertEqual(v.s.wait_exit(30), 1)
                self.assertIn("Sorry, the SYSOP has terminated Tavrena's LORD Bank v1.70!", v.seen())
                if seat:
                    self.assertEqual(seat.wait_exit(30), 0)
                    self.assertIn("has ended (exit code 1)", seat.text())
        self.assertEqual(self.w.customer("John Doe")["BankGold"], 2000)
        self.assertEqual(self.w.host(0)["GoldInHand"], 3000)
        log = self.log_bytes().decode("cp437")
        self.assertEqual(log.count('end sysop code 1 "John Doe"'), 2, log)
        self.assertEqual(log.count(" watch kick user "), 2, log)
        # No visit there: nothing to end.
        kick = self.tavbank("KICK", 1)
        self.assertEqual(kick.wait_exit(), 1)
        self.assertIn(b"Node 1 is not running a visit of the bank.", kick.raw)

    def test_a_watcher_ends_at_once_on_a_signal(self):
        v = self.start_visit(1, 0)
        v.to_main_menu()
        seat = self.tavbank("WATCH", 1, mode="pty", rows=26)
        seat.wait_for(MAIN_PROMPT)
        started = time.monotonic()
        os.kill(seat.proc.pid, signal.SIGTERM)
        self.assertEqual(seat.wait_exit(5), 0)
        self.assertLess(time.monotonic() - started, 2)
        self.assertIn("Ended by a signal; detached from node 1.", seat.text())
        self.assertEqual(v.fast_exit(), 0)


if __name__ == "__main__":
    unittest.main()
