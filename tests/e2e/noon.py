"""Puts the tests and the programs they start at about noon, local time.

The bank's day turns at local midnight and the tests lay out today's date
stamp; a run that crossed midnight would see a new day it did not ask for.
A time zone chosen at start-up keeps every test process twelve hours from
any midnight. Programs inherit it through TZ.
"""
import os
import time

_utc_hour = time.gmtime().tm_hour
_ahead = 12 - _utc_hour                      # local = UTC + _ahead hours, -11..12
os.environ["TZ"] = "TLB%+d" % (-_ahead)      # POSIX offsets count west of Greenwich
time.tzset()
