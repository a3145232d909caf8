"""A caller's way through a bank visit: each step waits for its screen
before it types, as a person does (the program flushes keys typed ahead of a
More prompt)."""
import time

from driver import Session

MAIN_PROMPT = "Enter Menu Code wanted"
BANK_PROMPT = "What is your choice,"
STEP = 30.0  # the longest a step may take; the visit's own waits are at most a few seconds


class Visit:
    def __init__(self, world, node, playnum, mode="socket", minutes=30, argv=None, eol="\r\n",
                 before_start=None, **kw):
        self.world = world
        self.node = node
        world.write_info(node, playnum, minutes=minutes, com_port=0 if mode == "pty" else 1, eol=eol)
        if before_start:
            before_start()
        self.s = Session(argv or world.visit_argv(node), cwd=world.bank, mode=mode, **kw)
        self.mores = 0

    # -- reading the screen ---------------------------------------------
    def cursor_line(self):
        return self.s.screen.display[self.s.screen.cursor.y]

    def at_more(self):
        return "<MORE>" in self.cursor_line()

    def wait_prompt(self, needle, timeout=STEP):
        """Waits until the cursor stands on a line holding needle."""
        deadline = time.monotonic() + timeout
        while needle not in self.cursor_line():
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for prompt %r; screen:\n%s" % (needle, self.s.text()))
            if not self.s.pump(0.05) and needle not in self.cursor_line():
                raise AssertionError("output closed waiting for %r; screen:\n%s" % (needle, self.s.text()))

    def more(self):
        """Answers the More prompt the cursor stands on; returns once it is gone."""
        self.wait_prompt("<MORE>")
        mark = len(self.s.raw)
        self.s.send("\r")
        self.mores += 1
        # The prompt is erased with twelve blanks once the key is taken (and
        # the keys flushed): only then may the next key go.
        deadline = time.monotonic() + STEP
        if self.s.mode == "pty":
            # The sysop's screen is painted by changed cells, and two prompts
            # in a row at one place may paint nothing new: give it a moment.
            # A surplus Enter is harmless (flushed or ignored by the menus).
            end = time.monotonic() + 0.6
            while time.monotonic() < end:
                self.s.pump(0.05)
            return
        while b" " * 12 not in self.s.raw[mark:]:
            if time.monotonic() > deadline:
                raise AssertionError("More prompt stayed; screen:\n" + self.s.text())
            if not self.s.pump(0.05):
                break

    def through_mores_to(self, needle, timeout=60.0):
        """Answers every More prompt until the cursor line holds needle."""
        deadline = time.monotonic() + timeout
        while needle not in self.cursor_line():
            if time.monotonic() > deadline:
                raise AssertionError("never reached %r; screen:\n%s" % (needle, self.s.text()))
            if self.at_more():
                self.more()
                continue
            if not self.s.pump(0.05) and needle not in self.cursor_line():
                raise AssertionError("output closed before %r; screen:\n%s" % (needle, self.s.text()))

    def seen(self):
        """Everything the caller was sent so far, as text (codes removed)."""
        import re
        raw = self.s.raw.decode("cp437")
        return re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", raw)

    # -- the menus --------------------------------------------------------
    def to_main_menu(self):
        self.through_mores_to(MAIN_PROMPT)

    def enter_bank(self):
        self.to_main_menu()
        self.s.send("1")
        self.wait_prompt(BANK_PROMPT)

    def _amount(self, key, prompt, amount):
        self.s.send(key)
        self.s.wait_for(prompt, STEP)
        self.s.send("%d\r" % amount)
        self.through_mores_to(BANK_PROMPT)

    def deposit_gold(self, amount):
        self._amount("1", "Deposit how much Gold?", amount)

    def withdraw_gold(self, amount):
        assert amount != 1, "1 asks whether all of it is meant"
        self._amount("2", "to withdraw ALL", amount)

    def deposit_gems(self, amount):
        self._amount("3", "Deposit how many Gems", amount)

    def withdraw_gems(self, amount):
        self._amount("4", "Withdraw how many Gems", amount)

    def transfer(self, kind, lord_name, amount):
        """kind "gold" or "gems"; lord_name must name one player alone."""
        self.s.send("6" if kind == "gold" else "5")
        self.s.wait_for("Who do you wish to", STEP)
        self.s.send(lord_name + "\r")
        deadline = time.monotonic() + STEP
        while True:
            line = self.cursor_line()
            if "Do you mean" in line:
                self.s.send("Y")
                break
            if self.at_more() or "I am afraid" in self.s.text():
                self.through_mores_to(BANK_PROMPT)
                return False
            if time.monotonic() > deadline:
                raise AssertionError("no recipient question; screen:\n" + self.s.text())
            self.s.pump(0.05)
        deadline = time.monotonic() + STEP
        while True:
            if "Enter Amount of" in self.s.text():
                break
            if self.at_more():  # refused: on line now, or no account here
                self.through_mores_to(BANK_PROMPT)
                return False
            if time.monotonic() > deadline:
                raise AssertionError("no amount prompt; screen:\n" + self.s.text())
            self.s.pump(0.05)
        self.s.send("%d\r" % amount)
        self.through_mores_to(BANK_PROMPT)
        return True

    # -- the ends ---------------------------------------------------------
    def leave(self, key="Q"):
        """Q from the bank or the main menu: the normal exit, through the
        audit when the draw brings it; returns the exit code."""
        self.s.send(key)
        return self.finish()

    def fast_exit(self):
        self.s.send("X")
        return self.finish()

    def finish(self, timeout=90.0):
        deadline = time.monotonic() + timeout
        while self.s.proc.poll() is None:
            if time.monotonic() > deadline:
                self.s.kill()
                raise AssertionError("visit did not end; screen:\n" + self.s.text())
            if self.at_more():
                try:
                    self.more()
                except (AssertionError, OSError):
                    pass
                continue
            line = self.cursor_line()
            if MAIN_PROMPT in line or BANK_PROMPT in line:
                self.s.send("X")  # a visit that went on after all: the fast way out
                self.s.pump(0.5)
                continue
            try:
                if not self.s.pump(0.05):
                    break
            except (OSError, ValueError):
                break
        return self.s.wait_exit(timeout)
