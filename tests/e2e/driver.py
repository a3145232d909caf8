"""Drives the built programs the way a caller or a sysop would.

A program runs on a pseudo-terminal or with the caller on a socket pair;
everything it sends is fed into an independent terminal emulator (pyte), and
the test waits for a screen before it types.
"""
import noon  # noqa: F401  (first: every date below is local noon's)
import os
import pty
import select
import signal
import socket
import subprocess
import time

import pyte

COLS, ROWS = 80, 25


def _decode(data):
    return data.decode("cp437")


class Session:
    """One running program and the screen its output paints."""

    def __init__(self, argv, cwd=None, mode="pty", env=None, telnet=None,
                 utf8=False, rows=None, preexec=None):
        # An xterm-style terminal, as most telnet clients run in: a clear
        # does not move the cursor. A caller sees the door's text area, 24
        # rows (the status line is the sysop's); the sysop's terminal has 25.
        if mode == "pty":
            self.screen = pyte.Screen(COLS, rows or ROWS)
        else:
            self.screen = pyte.Screen(COLS, rows or ROWS - 1)
        self.stream = pyte.Stream(self.screen)
        self.raw = b""
        self.utf8 = utf8
        self._iac = b""
        self.mode = mode
        e = dict(os.environ)
        e.setdefault("TERM", "xterm")
        e["LANG"] = e["LC_ALL"] = "C.UTF-8" if utf8 else "C"
        if env:
            e.update(env)
        if mode == "pty":
            self.master, slave = pty.openpty()
            import fcntl, struct, termios
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows or ROWS, COLS, 0, 0))
            self.proc = subprocess.Popen(argv, cwd=cwd, env=e, stdin=slave, stdout=slave,
                                         stderr=subprocess.PIPE, start_new_session=True,
                                         preexec_fn=preexec)
            os.close(slave)
            self.fd = self.master
            self.telnet = False if telnet is None else telnet
        elif mode == "socket":
            ours, theirs = socket.socketpair()
            self.sock = ours
            argv = list(argv) + ["/H%d" % theirs.fileno()]
            self.proc = subprocess.Popen(argv, cwd=cwd, env=e, pass_fds=(theirs.fileno(),),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE, start_new_session=True,
                                         preexec_fn=preexec)
            theirs.close()
            self.fd = ours.fileno()
            self.telnet = True if telnet is None else telnet
        elif mode == "pipe":
            self.proc = subprocess.Popen(argv, cwd=cwd, env=e, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         start_new_session=True)
            self.fd = self.proc.stdout.fileno()
            self.telnet = False if telnet is None else telnet
        else:
            raise ValueError(mode)

    # -- output ---------------------------------------------------------
    def _feed(self, data):
        self.raw += data
        if self.telnet:
            data = self._strip_telnet(data)
        self.stream.feed(data.decode("utf-8", "replace") if self.utf8 else _decode(data))

    def _strip_telnet(self, data):
        data = self._iac + data
        self._iac = b""
        out = bytearray()
        i = 0
        while i < len(data):
            b = data[i]
            if b == 255:
                if i + 1 >= len(data):
                    self._iac = data[i:]
                    break
                nxt = data[i + 1]
                if nxt == 255:
                    out.append(255)
                    i += 2
                elif nxt in (251, 252, 253, 254):
                    if i + 2 >= len(data):
                        self._iac = data[i:]
                        break
                    i += 3
                else:
                    i += 2
                continue
            out.append(b)
            i += 1
        return bytes(out)

    def pump(self, timeout=0.05):
        """Reads what is there within timeout; False once the output is closed."""
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return False
        if not data:
            return False
        self._feed(data)
        return True

    def text(self):
        return "\n".join(line.rstrip() for line in self.screen.display)

    def row(self, y):
        """Row y (1-based) of the screen."""
        return self.screen.display[y - 1].rstrip()

    def wait_for(self, needle, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            if needle in self.text():
                return True
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %r; screen:\n%s" % (needle, self.text()))
            if not self.pump(0.05) and needle not in self.text():
                raise AssertionError("output closed waiting for %r; screen:\n%s" % (needle, self.text()))

    def color_of(self, needle):
        """(foreground, background) of the first character of needle on screen."""
        for y, line in enumerate(self.screen.display):
            x = line.find(needle)
            if x >= 0:
                ch = self.screen.buffer[y][x]
                return ch.fg, ch.bg, ch.bold
        raise AssertionError("%r not on screen" % needle)

    # -- input ----------------------------------------------------------
    def send(self, keys):
        if isinstance(keys, str):
            keys = keys.encode("cp437")
        if self.mode == "pipe":
            self.proc.stdin.write(keys)
            self.proc.stdin.flush()
        else:
            os.write(self.fd, keys)
        time.sleep(0.02)
        self.pump(0.05)

    def hang_up(self):
        if self.mode == "socket":
            self.sock.shutdown(socket.SHUT_RDWR)
        elif self.mode == "pipe":
            self.proc.stdin.close()
        else:
            os.close(self.fd)
            self.fd = -1

    # -- end ------------------------------------------------------------
    def wait_exit(self, timeout=15.0):
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                self.kill()
                raise AssertionError("program did not end; screen:\n" + self.text())
            if self.fd >= 0:
                try:
                    if not self.pump(0.05):
                        time.sleep(0.05)
                except (OSError, ValueError):
                    time.sleep(0.05)
            else:
                time.sleep(0.05)
        while self.fd >= 0:
            try:
                if not self.pump(0.05):
                    break
            except (OSError, ValueError):
                break
            r, _, _ = select.select([self.fd], [], [], 0)
            if not r:
                break
        return self.proc.returncode

    def signal(self, sig=signal.SIGHUP):
        self.proc.send_signal(sig)

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except OSError:
            pass
        self.proc.wait()

    def close(self):
        """Lets go of our ends of the connection (after the program ended)."""
        for f in (getattr(self, "sock", None), self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                if f is not None:
                    f.close()
            except OSError:
                pass
        if self.mode == "pty" and self.fd >= 0:
            try:
                os.close(self.fd)
            except OSError:
                pass
            self.fd = -1

    def stderr(self):
        return self.proc.stderr.read().decode("utf-8", "replace") if self.proc.stderr else ""
