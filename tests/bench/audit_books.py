"""The books over a month of a busy board: 150 customers, 300 visits a day,
logs moved aside at 1 MiB and kept (31 of them), then `tavbank AUDIT` over
them all against `cat` of the same files, with its own peak memory. Not a test:
scripts/bench prints the figures."""
import datetime
import os
import random
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from world import World, bank_record  # noqa: E402

CUSTOMERS, VISITS, KEPT = 150, 300, 31


def make_logs(w):
    rnd = random.Random(32)
    names = ["Customer %03d" % i for i in range(CUSTOMERS)]
    gold = {n: rnd.randrange(0, 50000) for n in names}
    gems = {n: rnd.randrange(0, 50) for n in names}
    day = datetime.date(2026, 1, 1)
    out, files = [], []

    def line(t, node, words):
        out.append("%s %s node %d %s\r\n" % (day.isoformat(), t, node, words))

    def roll():
        nonlocal out
        data = "".join(out).encode()
        if len(data) > 1024 * 1024:
            name = "TLBLOG-%s.TXT" % day.strftime("%Y%m%d")
            with open(w.path(name), "wb") as f:
                f.write(data)
            files.append(name)
            out = []

    while len(files) < KEPT:
        for n in names:
            line("00:00:01", 1, 'balance "%s" gold %d gems %d' % (n, gold[n], gems[n]))
        line("00:00:01", 1, "rewrite processed %d skipped 0 records %d" % (CUSTOMERS, CUSTOMERS))
        for v in range(VISITS):
            n = rnd.choice(names)
            node = rnd.randrange(1, 9)
            t = "%02d:%02d:%02d" % (v * 24 // VISITS, v % 60, rnd.randrange(60))
            line(t, node, 'start "%s" lord "L %s"' % (n, n))
            amount = rnd.randrange(1, 500)
            if gold[n] >= amount and rnd.random() < 0.4:
                gold[n] -= amount
                line(t, node, 'withdraw gold %d "%s" bank %d gems %d' % (amount, n, gold[n], gems[n]))
            else:
                gold[n] += amount
                line(t, node, 'deposit gold %d "%s" bank %d gems %d' % (amount, n, gold[n], gems[n]))
            line(t, node, 'end normal code 0 "%s"' % n)
        roll()
        day += datetime.timedelta(days=1)
    with open(w.path("TLBLOG.TXT"), "wb") as f:
        f.write("".join(out).encode())
    w.set_customers([bank_record(n, "L " + n, BankGold=gold[n], BankGems=gems[n]) for n in names])
    return files + ["TLBLOG.TXT"]


def run(argv, cwd):
    t0 = time.monotonic()
    p = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    return time.monotonic() - t0, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def peak_kib(argv, cwd):
    """The peak resident size of the program alone. A child's ru_maxrss
    counts what it held before its exec too (here the forked Python), so
    /usr/bin/time, itself small, starts it and reports its child's own.
    None without /usr/bin/time."""
    if not os.access("/usr/bin/time", os.X_OK):
        return None
    out = os.path.join(cwd, "peak.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    with open(out) as f:
        kib = int(f.read().split()[-1])
    os.unlink(out)
    return kib


def main():
    w = World()
    try:
        files = make_logs(w)
        size = sum(os.path.getsize(w.path(f)) for f in files)
        cat = min(run(["cat"] + files, w.bank)[0] for _ in range(3))
        audit = [w.bank + "tavbank", "AUDIT"]
        runs = [run(audit, w.bank) for _ in range(3)]
        wall, cpu, code = min(runs)
        peaks = [peak_kib(audit, w.bank) for _ in range(3)]
        peak = "peak not measured (no /usr/bin/time)" if None in peaks else \
            "peak %.1f MiB resident (AUDIT alone)" % (max(peaks) / 1024)
        print("AUDIT over %d logs (%.1f MiB, %d customers, %d visits a day): %.3f s wall, %.3f s CPU, %s, exit %d"
              % (len(files), size / 1048576, CUSTOMERS, VISITS, wall, cpu, peak, code))
        print("against: cat of the same files %.3f s wall: ratio %.0f" % (cat, wall / cat if cat > 0 else 0))
    finally:
        w.cleanup()


if __name__ == "__main__":
    main()
