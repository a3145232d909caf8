"""kill -9 at a random moment of a visit: deposits, withdrawals, transfers,
flirts and both exits, each visit killed outright at a random moment, the
next visit run on the files it left. After every round the gold and the gems
of all players (in hand + LORD's bank + this bank) must be what they were,
less the interest the bank recorded.

TLB_KILL_ROUNDS (rounds in all, default 40), TLB_KILL_WORLDS (banks killed
side by side, default 8), TLB_KILL_SEED, TLB_KILL_VERBOSE (a line per round). Run as a script it prints the count
of rounds that changed the total:  test_kill.py ROUNDS [WORLDS]"""
import datetime
import os
import random
import signal
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bank import BANK_PROMPT, MAIN_PROMPT, Visit  # noqa: E402
from world import BANK_SIZE, HOST_SIZE, World, bank_record  # noqa: E402

PLAYERS = 6
# A kill comes at a random moment of the start-up (the first seconds, one
# round in six) or of the rest of the visit from the banking menu on.
START_UP = 2.0
IN_THE_BANK = 12.0


def new_world(base=None):
    w = World(max_visits=50, gold_transfers=50, gems_transfers=50, base=base)
    recs = []
    for i in range(PLAYERS):
        w.add_player("Knight%d" % i, "Player Number %d" % i, gold=20000, bank=20000, gems=300,
                     sex=5 if i % 2 else 0, charm=400, level=3)
        # Visited today already: no interest is due, yet any recorded is allowed for.
        recs.append(bank_record("Player Number %d" % i, "Knight%d" % i, PlayerNum=i, BankGold=50000,
                                BankGems=500, VisitsToday=1, GoldInterest=1, GemsInterest=1))
    w.set_customers(recs)
    t = datetime.date.today()
    w.stamp(t.year, t.month, t.day)
    return w


def interest(w):
    return (sum(r["GoldInterest"] for r in w.customers()), sum(r["GemsInterest"] for r in w.customers()))


def leave_lord(w, n):
    """What LORD does when its player is back from the module (nothing runs now)."""
    with open(w.lord_path("PLAYER.DAT"), "r+b") as f:
        f.seek(n * HOST_SIZE + 170)
        f.write(b"\0")


def script(v, rng, me, step, in_bank):
    """One caller's visit: maybe a flirt, then banking, then an exit."""
    step[0] = "start"
    v.to_main_menu()
    if rng.random() < 0.3:
        step[0] = "flirt"
        v.s.send("6")
        v.through_mores_to(MAIN_PROMPT)
    step[0] = "enter"
    v.s.send("1")
    in_bank()
    v.wait_prompt(BANK_PROMPT)
    for n in range(rng.randint(2, 4)):
        op = rng.choice(["dg", "de"] if n == 0 else ["dg", "wg", "de", "we", "tg", "te", "tg", "te"])
        amount = rng.randint(2, 400)
        step[0] = op
        if op == "dg":
            v.deposit_gold(amount)
        elif op == "wg":
            v.withdraw_gold(amount)
        elif op == "de":
            v.deposit_gems(amount % 50 + 1)
        elif op == "we":
            v.withdraw_gems(amount % 50 + 1)
        else:
            other = rng.choice([n for n in range(PLAYERS) if n != me])
            v.transfer("gold" if op == "tg" else "gems", "Knight%d" % other, amount)
    step[0] = "exit"
    if rng.random() < 0.5:
        v.leave("Q")
    else:
        v.fast_exit()


def kill_group(proc):
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass  # it ended on its own just now


def killed_visit(w, rng, start, node, me, out):
    """One visit of `me` on `node`, killed at a random moment; what it was
    doing then goes to out."""
    early = rng.random() < 1.0 / 6
    delay = rng.uniform(0.0, START_UP if early else IN_THE_BANK)
    v = start(w, node, me)
    killer = threading.Timer(delay, kill_group, args=(v.s.proc,))
    if early:
        killer.start()
    step = ["start"]
    try:
        script(v, random.Random(rng.random()), me, step,
               in_bank=(lambda: None) if early else killer.start)
    except (AssertionError, OSError, ValueError):
        pass  # the kill cut the visit short
    killer.cancel()
    kill_group(v.s.proc)
    v.s.proc.wait()
    v.s.close()
    leave_lord(w, me)
    out.append("%.2f s after the %s in %r" % (delay, "start" if early else "banking menu", step[0]))


def one_world(rounds, seed, out, starts=(Visit,), base=None):
    """Rounds of visits on one bank, one visit of a player of its own for
    each of `starts` (a visit on node 1, 2, ...) at once, each killed at a
    random moment."""
    rng = random.Random(seed)
    w = new_world(base)
    try:
        base_total, base_interest = w.totals(), interest(w)
        for k in range(rounds):
            players = rng.sample(range(PLAYERS), len(starts))
            moments, threads = [], []
            for node, (start, me) in enumerate(zip(starts, players), 1):
                t = threading.Thread(target=killed_visit,
                                     args=(w, random.Random(rng.random()), start, node, me, moments))
                t.start()
                threads.append(t)
            for t in threads:
                t.join()
            what = "; ".join(moments)

            db = w.bank_bytes()
            names = [r["RealName"] for r in w.customers()]
            total, paid = w.totals(), interest(w)
            expected = (base_total[0] + paid[0] - base_interest[0], base_total[1] + paid[1] - base_interest[1])
            whole = db is not None and len(db) % BANK_SIZE == 0 and len(set(names)) == len(names) == PLAYERS
            if os.environ.get("TLB_KILL_VERBOSE"):
                print("round %d: killed %s: gold %+d, gems %+d"
                      % (k, what, total[0] - expected[0], total[1] - expected[1]), flush=True)
            if total != expected or not whole:
                out.append("seed %d round %d: killed %s: gold %+d, gems %+d%s"
                           % (seed, k, what, total[0] - expected[0], total[1] - expected[1],
                              "" if whole else ", database not whole: %r" % names))
                base_total, base_interest = total, paid  # the next rounds count on their own
    finally:
        w.cleanup()


def kill_rounds(rounds, worlds, seed, starts=(Visit,), base=None):
    """Runs `rounds` rounds spread over `worlds` banks at once; returns the
    list of rounds that changed the total."""
    out, threads = [], []
    for i in range(worlds):
        n = rounds // worlds + (1 if i < rounds % worlds else 0)
        t = threading.Thread(target=one_world, args=(n, seed * 1000 + i, out, starts, base))
        t.start()
        threads.append(t)
    for t in threads:
        t.join()
    return out


class KillHarness(unittest.TestCase):
    def test_kill_9_at_random_moments_keeps_every_coin(self):
        rounds = int(os.environ.get("TLB_KILL_ROUNDS", "40"))
        worlds = int(os.environ.get("TLB_KILL_WORLDS", "8"))
        seed = int(os.environ.get("TLB_KILL_SEED", "18"))
        changed = kill_rounds(rounds, worlds, seed)
        self.assertEqual(changed, [], "\n".join(changed))


if __name__ == "__main__":
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    worlds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    seed = int(os.environ.get("TLB_KILL_SEED", "18"))
    t0 = time.monotonic()
    changed = kill_rounds(n, worlds, seed)
    for line in changed:
        print("   " + line)
    print("%d rounds of kill -9 at a random moment (%d banks side by side, %.0f s): "
          "%d changed the total of gold and gems (goal: 0)" % (n, worlds, time.monotonic() - t0, len(changed)))
