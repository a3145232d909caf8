"""The sysop's seat at a node: a visit's caller on a socket pair, the sysop
running `tavbank WATCH <node>` on a pseudo-terminal, both screens read
through pyte."""
import fcntl
import os
import pwd
import re
import signal
import socket
import stat
import struct
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from case import BankCase  # noqa: E402
from bank import BANK_PROMPT, MAIN_PROMPT, Visit  # noqa: E402
from driver import Session  # noqa: E402


F5, F7, F10 = b"\x1b[15~", b"\x1b[18~", b"\x1b[21~"
DETACH = b"\x1d"  # Ctrl-]
SEAT_ROWS = 26    # the node's 25 rows and the seat's own row under them
ME = pwd.getpwuid(os.geteuid()).pw_name


class Watching(BankCase):
    def setUp(self):
        super().setUp()
        self.w.add_player("Aragorn", "John Doe", gold=5000, bank=25000, gems=40)

    # -- helpers ----------------------------------------------------------
    def visit(self, node=1):
        return self.start_visit(node, 0)

    def watch(self, *words, rows=SEAT_ROWS):
        s = Session([self.w.bank + "tavbank", "WATCH"] + [str(x) for x in words], cwd=self.w.bank,
                    mode="pty" if words else "pipe", rows=rows)
        if words:
            fcntl.ioctl(s.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, 80, 0, 0))
        self.track(s)
        return s

    def listing(self):
        s = self.watch()
        code = s.wait_exit()
        return code, s.raw.decode("cp437")

    def assert_same_screen(self, caller, seat, timeout=10.0):
        """The seat's rows 1-24 become the caller's screen."""
        deadline = time.monotonic() + timeout
        while True:
            caller.pump(0.02)
            seat.pump(0.05)
            mine = [seat.row(y) for y in range(1, 25)]
            theirs = [caller.row(y) for y in range(1, 25)]
            if mine == theirs:
                return
            if time.monotonic() > deadline:
                self.assertEqual(mine, theirs)

    def wait_row(self, s, y, needle, timeout=10.0):
        deadline = time.monotonic() + timeout
        while needle not in s.row(y):
            if time.monotonic() > deadline:
                raise AssertionError("row %d never held %r; screen:\n%s" % (y, needle, s.text()))
            s.pump(0.05)

    def log_text(self):
        with open(self.w.path("TLBLOG.TXT"), "rb") as f:
            return f.read().decode("cp437")

    def watch_events(self):
        """The log's watch lines, the words after the node, a pty named PTY."""
        out = []
        for line in self.log_text().split("\r\n"):
            m = re.fullmatch(r"\S+ \S+ node 1 (watch .*)", line)
            if m:
                out.append(re.sub(r'tty "/dev/pts/\d+"', "tty PTY", m.group(1)))
        return out

    def keep_caller_read(self, v, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            v.s.pump(0.05)

    # -- tests ------------------------------------------------------------
    def test_screens_match_and_one_seat_only(self):
        v = self.visit()
        v.to_main_menu()
        sock = self.w.path("TLBNODE.1")
        self.assertTrue(stat.S_ISSOCK(os.lstat(sock).st_mode))
        self.assertEqual(stat.S_IMODE(os.lstat(sock).st_mode), 0o600)
        code, text = self.listing()
        self.assertEqual(code, 0)
        line = [l for l in text.splitlines() if l.strip().startswith("1 ")]
        self.assertEqual(len(line), 1, text)
        self.assertIn("John Doe", line[0])
        self.assertEqual(line[0].split()[-2:], ["30", "-"])  # minutes left, nobody watching

        seat = self.watch(1)
        seat.wait_for(MAIN_PROMPT)
        self.assert_same_screen(v.s, seat)
        self.wait_row(seat, 25, "John Doe")   # the status line, which the caller never sees
        self.assertIn("Node: 1", seat.row(25))
        self.assertIn("Ctrl-] detaches", seat.row(26))

        v.s.send("1")
        v.wait_prompt(BANK_PROMPT)
        v.deposit_gold(3000)
        self.assert_same_screen(v.s, seat)

        # One seat: a second watcher is told who sits there; the list says so too.
        second = self.watch(1)
        self.assertEqual(second.wait_exit(), 1)
        self.assertIn("already watched by", second.text())
        code, text = self.listing()
        line = [l for l in text.splitlines() if l.strip().startswith("1 ")]
        self.assertIn("(pid %d" % seat.proc.pid, line[0])

        # Esc leaves the seat; the visit goes on as if nothing happened.
        seat.send(b"\x1b")
        self.assertEqual(seat.wait_exit(), 0)
        self.assertIn("Detached from node 1", seat.text())
        v.withdraw_gold(1000)
        self.assertEqual(v.leave(), 0)
        self.assertEqual(self.w.customer("John Doe")["BankGold"], 2000)
        self.assertFalse(os.path.exists(sock))
        me = 'user "%s" pid %d tty PTY' % (ME, seat.proc.pid)
        self.assertEqual(self.watch_events(), [
            "watch attach " + me,
            'watch refused busy user "%s" pid %d tty PTY' % (ME, second.proc.pid),
            "watch detach left " + me])  # the lists asked, and are not logged

    def test_time_and_chat_from_the_seat(self):
        started = time.monotonic()
        v = self.visit()
        v.to_main_menu()
        seat = self.watch(1)
        seat.wait_for(MAIN_PROMPT)
        self.wait_row(seat, 25, "30:")
        seat.send(F7)
        self.wait_row(seat, 25, "35:")

        seat.send(F5)
        v.s.wait_for("The sysop has entered chat mode.")
        self.wait_row(seat, 26, "ends the chat")
        seat.send("Hello there")
        v.s.wait_for("Hello there")
        self.assertEqual(v.s.color_of("Hello there")[0::2], ("brown", True))  # bright: yellow
        v.s.send("howdy sysop")
        seat.wait_for("howdy sysop")
        seat.send(b"\x1b")  # in chat Esc ends the chat, not the watch
        v.s.wait_for("Chat mode ended.")
        self.wait_row(seat, 26, "Esc or Ctrl-] detaches")
        seat.send(DETACH)
        self.assertEqual(seat.wait_exit(), 0)

        self.assertEqual(v.fast_exit(), 0)
        minutes = int(self.w.read_info(1).split(b"\r\n")[4])
        elapsed = int((time.monotonic() - started) // 60)
        self.assertIn(minutes, (35 - elapsed, 34 - elapsed))
        # The function keys by name, the chat's words only counted (11 and Esc).
        me = 'user "%s" pid %d tty PTY' % (ME, seat.proc.pid)
        self.assertEqual(self.watch_events(), [
            "watch attach " + me, "watch key F7", "watch key F5", "watch typed 12 keys",
            "watch detach left " + me])
        self.assertNotIn("Hello", self.log_text())

    def test_f10_ends_the_visit_with_both_records(self):
        v = self.visit()
        v.enter_bank()
        v.deposit_gold(3000)  # held in memory until the visit ends
        seat = self.watch(1)
        seat.wait_for(BANK_PROMPT)
        seat.send(F10)
        v.s.wait_for("Sorry, the SYSOP has terminated Tavrena's LORD Bank v1.70!")
        self.assertEqual(v.s.wait_exit(30), 1)
        self.assertEqual(seat.wait_exit(30), 0)
        self.assertIn("has ended (exit code 1)", seat.text())
        self.assertEqual(self.w.customer("John Doe")["BankGold"], 3000)
        self.assertEqual(self.w.host(0)["GoldInHand"], 2000)
        self.assertFalse(os.path.exists(self.w.path("TLBNODE.1")))
        me = 'user "%s" pid %d tty PTY' % (ME, seat.proc.pid)
        self.assertEqual(self.watch_events(), [
            "watch attach " + me, "watch key F10", "watch detach visit-end " + me])
        self.assertFalse(os.path.exists(self.w.path("TLBLOG.TXX")))

    def test_a_dead_or_stopped_watcher_never_holds_the_visit(self):
        v = self.visit()
        v.enter_bank()
        seat = self.watch(1)
        seat.wait_for(BANK_PROMPT)
        # Stopped: it reads nothing while the caller goes on; the screens of
        # the seconds it sleeps fill what its socket holds.
        os.killpg(seat.proc.pid, signal.SIGSTOP)
        self.keep_caller_read(v, 12)
        for amount in (100, 200, 300):
            v.deposit_gold(amount)
        os.killpg(seat.proc.pid, signal.SIGCONT)
        self.assert_same_screen(v.s, seat)
        # Killed: the seat is free again at once and the visit goes on.
        seat.kill()
        v.deposit_gold(400)
        again = self.watch(1)
        again.wait_for(BANK_PROMPT)
        self.assert_same_screen(v.s, again)
        again.send(DETACH)
        self.assertEqual(again.wait_exit(), 0)
        self.assertEqual(v.leave(), 0)
        self.assertEqual(self.w.customer("John Doe")["BankGold"], 1000)
        # Stopped is still seated; killed is gone.
        first = 'user "%s" pid %d tty PTY' % (ME, seat.proc.pid)
        second = 'user "%s" pid %d tty PTY' % (ME, again.proc.pid)
        self.assertEqual(self.watch_events(), [
            "watch attach " + first, "watch detach left " + first,
            "watch attach " + second, "watch detach left " + second])

    @unittest.skipUnless(os.geteuid() == 0, "needs root to connect as another user")
    def test_a_peer_of_another_user_is_refused(self):
        v = self.visit()
        v.to_main_menu()
        sock = self.w.path("TLBNODE.1")
        # Opened up by hand, so that only the node's own check stands.
        os.chmod(self.w.root, 0o711)
        os.chmod(sock, 0o666)
        nobody = pwd.getpwnam("nobody")
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(r)
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)
                with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as peer:
                    peer.settimeout(10)
                    peer.connect(sock)
                    peer.send(b"W/dev/pts/99")
                    os.write(w, peer.recv(256)[:1] or b"-")
            except OSError as e:
                os.write(w, repr(e).encode())  # shown by the assertion below
            finally:
                os._exit(0)
        os.close(w)
        os.waitpid(pid, 0)  # the peer gives up after 10 s without an answer
        answer = os.read(r, 16)
        os.close(r)
        self.assertEqual(answer, b"R")
        self.assertEqual(v.fast_exit(), 0)
        self.assertEqual(self.watch_events(), ['watch refused other-user user "nobody" pid %d tty PTY' % pid])

    def test_socket_of_a_killed_node_is_replaced(self):
        v = self.visit()
        v.to_main_menu()
        v.s.kill()  # SIGKILL: no end of its own, the socket stays behind
        sock = self.w.path("TLBNODE.1")
        self.assertTrue(stat.S_ISSOCK(os.lstat(sock).st_mode))
        code, text = self.listing()
        self.assertEqual(code, 1)
        self.assertIn("No node is running", text)
        refused = self.watch(1)
        self.assertEqual(refused.wait_exit(), 1)
        self.assertIn("not running a visit", refused.text())

        v2 = self.visit()
        v2.to_main_menu()
        seat = self.watch(1)
        seat.wait_for(MAIN_PROMPT)
        self.assert_same_screen(v2.s, seat)
        seat.send(DETACH)
        self.assertEqual(seat.wait_exit(), 0)
        self.assertEqual(v2.fast_exit(), 0)
        self.assertFalse(os.path.exists(sock))

    def test_one_visit_per_node(self):
        # Two callers given one node number (a listener that forks with a
        # fixed /N1): the second start is refused before it reads or writes
        # anything, and the first keeps its seat and its records.
        self.w.add_player("Legolas", "Jane Roe", gold=100, bank=0, gems=3, sex=5)
        first = self.visit()
        first.to_main_menu()
        host = self.w.host(1)
        second = Visit(self.w, 1, 1)
        self.track(second.s)
        self.assertEqual(second.s.wait_exit(10), 1)
        self.assertIn("Node 1 is already in a visit.", second.s.text())
        self.assertIn("Node 1 is already in a visit.", second.s.stderr())
        self.assertEqual(self.w.host(1), host)
        seat = self.watch(1)
        seat.wait_for(MAIN_PROMPT)
        self.assert_same_screen(first.s, seat)
        self.assertIn("John Doe", seat.row(25))
        seat.send(DETACH)
        self.assertEqual(seat.wait_exit(), 0)
        self.assertEqual(first.fast_exit(), 0)
        self.assertFalse(os.path.exists(self.w.path("TLBNODE.1")))
        refused = [l for l in self.log_text().split("\r\n") if "already" in l]
        self.assertEqual(len(refused), 1, self.log_text())
        self.assertTrue(refused[0].endswith('node 1 error "Node 1 is already in a visit."'), refused)
        self.assertNotIn("Jane Roe", self.log_text())

    def test_two_starts_over_a_stale_seat_make_one_visit(self):
        # Two callers on one node at once, both finding the socket a killed
        # visit left: one visit, the other start refused, round after round
        # (the winner killed each time leaves the next round's stale seat).
        self.w.write_info(1, 0)
        sock = self.w.path("TLBNODE.1")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.bind(sock)
        s.close()
        for round in range(120):
            pair = [self.session(self.w.visit_argv(1), mode="socket") for _ in range(2)]
            deadline = time.monotonic() + 10
            while all(p.proc.poll() is None for p in pair):
                self.assertLess(time.monotonic(), deadline, "round %d: two visits on node 1" % round)
                time.sleep(0.02)
            refused = [p for p in pair if p.proc.poll() is not None]
            self.assertEqual(len(refused), 1, round)
            self.assertEqual(refused[0].wait_exit(), 1)
            self.assertIn("Node 1 is already in a visit.", refused[0].stderr())
            time.sleep(0.1)
            visit = [p for p in pair if p is not refused[0]][0]
            self.assertIsNone(visit.proc.poll(), round)
            visit.kill()
            self.assertTrue(stat.S_ISSOCK(os.lstat(sock).st_mode))


if __name__ == "__main__":
    unittest.main()
