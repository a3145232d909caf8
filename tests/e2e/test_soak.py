"""Eight nodes at once on one bank: scripted visits with deposits,
withdrawals and gold and gems transfers to each other, the first of them
starting a new day. Bounded in visits and in time. Afterwards every record is
whole, nobody is lost or doubled, the backup is a whole database, and gold and
gems are conserved up to the interest paid.

TLB_SOAK_ROUNDS (visits per node, default 3), TLB_SOAK_SECONDS (no visit
starts after this, default 150), TLB_SOAK_SEED."""
import datetime
import os
import random
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bank import Visit  # noqa: E402
from world import BANK_SIZE, HOST_SIZE, World, bank_record, bank_records  # noqa: E402

NODES = 8
PLAYERS = 16  # more players than nodes: some are off line to be paid


def lord_lock(world):
    """LORD's side of the lock-file convention on PLAYER.DAT (PLAYER.DAX)."""
    path = world.lord_path("PLAYER.DAX")
    while True:
        try:
            return path, os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644)
        except FileExistsError:
            time.sleep(0.01)


def set_on_now(world, n, value):
    """What LORD does when a player enters or leaves the game."""
    path, fd = lord_lock(world)
    try:
        with open(world.lord_path("PLAYER.DAT"), "r+b") as f:
            f.seek(n * HOST_SIZE + 170)
            f.write(bytes([value]))
    finally:
        os.close(fd)
        os.unlink(path)


def soak_world(base=None):
    """Sixteen players with yesterday's counters, the day stamp yesterday's."""
    w = World(gold_transfers=5, gems_transfers=4, base=base)
    for i in range(PLAYERS):
        w.add_player("Knight%d" % i, "Real Person %d" % i, gold=200000, bank=50000, gems=500)
    # Yesterday's counters, which the day's one rewrite must reset.
    w.set_customers([bank_record("Real Person %d" % i, "Knight%d" % i, BankGold=100000, BankGems=1000, PlayerNum=i,
                                 VisitsToday=5, GoldTransCount=2, GoldTransAmount=999, GoldDeposits=4)
                     for i in range(PLAYERS)])
    yesterday = datetime.date.today() - datetime.timedelta(days=1)
    w.stamp(yesterday.year, yesterday.month, yesterday.day)
    return w


def soak(case, w, nodes, rounds, budget, seed, start=Visit):
    """`nodes` nodes at once on w (from soak_world), each visit started by
    start(w, node, player), then every check of the soak through `case`."""
    names = ["Knight%d" % i for i in range(PLAYERS)]
    gold0, gems0 = w.totals()

    # Who is in the game now, and who is being paid: a player being paid
    # does not start a visit until the transfer is done (LORD's on-line
    # flag keeps them apart in real life: a visitor's own record is in
    # memory for the whole visit).
    mu = threading.Lock()
    in_game, being_paid = set(), set()
    counts = {"visits": 0, "transfers": 0, "refused": 0}
    visits_of = [0] * PLAYERS
    sent_gold = [0] * PLAYERS
    errors = []
    start_time = time.monotonic()

    def reserve_recipient(rng, me):
        """An off-line player, or now and then one in the game (refused)."""
        with mu:
            if rng.random() < 0.1:
                online = [p for p in in_game if p != me]
                if online:
                    return rng.choice(online), False
            free = [p for p in range(PLAYERS) if p != me and p not in in_game and p not in being_paid]
            if not free:
                return None, True
            r = rng.choice(free)
            being_paid.add(r)
            return r, True

    def take_player(rng):
        while True:
            with mu:
                free = [p for p in range(PLAYERS) if p not in in_game and p not in being_paid]
                if free:
                    p = rng.choice(free)
                    in_game.add(p)
                    return p
            time.sleep(0.02)

    def node(n):
        rng = random.Random(seed * 100 + n)
        for k in range(rounds):
            if time.monotonic() - start_time > budget:
                return
            i = take_player(rng)
            set_on_now(w, i, 1)
            v = start(w, n + 1, i)
            try:
                v.enter_bank()
                v.deposit_gold(rng.randint(1000, 5000))
                v.withdraw_gold(rng.randint(2, 1000))
                v.deposit_gems(rng.randint(1, 20))
                v.withdraw_gems(rng.randint(1, 5))
                for kind in ("gold", "gems"):
                    r, offline = reserve_recipient(rng, i)
                    if r is None:
                        continue
                    try:
                        amount = rng.randint(100, 900) if kind == "gold" else rng.randint(1, 9)
                        ok = v.transfer(kind, names[r], amount)
                        if ok != offline:
                            errors.append("node %d: transfer to %s (%s) %s" % (
                                n + 1, names[r], "off line" if offline else "on line",
                                "went through" if ok else "was refused"))
                        with mu:
                            counts["transfers" if ok else "refused"] += 1
                            if ok and kind == "gold":
                                sent_gold[i] += amount
                    finally:
                        if offline:
                            with mu:
                                being_paid.discard(r)
                code = v.leave() if rng.random() < 0.7 else v.fast_exit()
                if code != 0:
                    errors.append("node %d visit %d ended with %s: %s" % (n + 1, k, code, v.s.stderr().strip()))
                with mu:
                    counts["visits"] += 1
                    visits_of[i] += 1
            except Exception as e:  # noqa: BLE001 - reported below with the node
                errors.append("node %d visit %d: %s" % (n + 1, k, e))
                v.s.kill()
            finally:
                v.s.close()
                set_on_now(w, i, 0)
                with mu:
                    in_game.discard(i)

    threads = [threading.Thread(target=node, args=(i,)) for i in range(nodes)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - start_time
    print("\nsoak: %d nodes, %d visits, %d transfers (%d refused), %.1f s wall"
          % (nodes, counts["visits"], counts["transfers"], counts["refused"], wall))
    case.assertEqual(errors, [])
    case.assertGreaterEqual(counts["visits"], nodes)

    db = w.bank_bytes()
    case.assertEqual(len(db) % BANK_SIZE, 0)
    recs = bank_records(db)
    # Those who visited keep their accounts; the others' stay as they were
    # unless a rewrite dropped an empty one (none is empty here).
    case.assertEqual(sorted(r["RealName"] for r in recs), sorted("Real Person %d" % i for i in range(PLAYERS)))
    for r in recs:
        p = int(r["RealName"].split()[-1])
        case.assertEqual(r["LordName"], names[p])
        # Exactly one daily rewrite: today's counters count today only.
        case.assertEqual(r["VisitsToday"], visits_of[p], r["RealName"])
        case.assertEqual(r["GoldTransAmount"], sent_gold[p], r["RealName"])
        case.assertGreaterEqual(r["BankGold"], 0)
        case.assertGreaterEqual(r["BankGems"], 0)
    backup = w.bank_bytes("TLB-BACK.DAT")
    case.assertEqual(len(backup) % BANK_SIZE, 0)
    case.assertEqual(sorted(r["RealName"] for r in bank_records(backup)),
                     sorted(r["RealName"] for r in recs))
    today = datetime.date.today()
    case.assertEqual(w.read_stamp(), (today.year, today.month, today.day))
    leftovers = [f for f in os.listdir(w.bank) + os.listdir(w.lord)
                 if f.endswith("X") or f.endswith(".$$$")]
    case.assertEqual(leftovers, [])

    # Conservation: hand + LORD's bank + this bank, over all players,
    # moved only by today's interest (no audit takes gold or gems).
    gold1, gems1 = w.totals()
    interest_gold = sum(r["GoldInterest"] for r in recs)
    interest_gems = sum(r["GemsInterest"] for r in recs)
    case.assertEqual(gold1, gold0 + interest_gold)
    case.assertEqual(gems1, gems0 + interest_gems)
    case.assertGreater(interest_gold, 0)


class Soak(unittest.TestCase):
    def test_eight_nodes_at_once(self):
        rounds = int(os.environ.get("TLB_SOAK_ROUNDS", "3"))
        budget = float(os.environ.get("TLB_SOAK_SECONDS", "150"))
        seed = int(os.environ.get("TLB_SOAK_SEED", "15"))
        w = soak_world()
        soak(self, w, NODES, rounds, budget, seed)
        w.cleanup()


if __name__ == "__main__":
    unittest.main()
