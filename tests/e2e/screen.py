"""Reading tickdeck's screen and the simulator's log in the end-to-end tests."""

import datetime
import re

CONNECTED = "● Connected"
DISCONNECTED = "● Disconnected"


def symbol_count(screen):
    m = re.search(r"● \w+  │  (\d+) symbols", screen)
    return int(m.group(1)) if m else 0


def data_rows(screen):
    """The table's data rows as lists of cell texts (the header row and the footer left out)."""
    lines = screen.split("\n")
    start = next((i for i, line in enumerate(lines) if line.startswith("│ Sym ")), None)
    if start is None:
        return []
    rows = []
    for line in lines[start + 1:]:
        inner = line.strip("│ ")
        if not inner or line.startswith("│1-9:tabs") or line.startswith("└"):
            break
        rows.append(inner.split())
    return rows


def log_times(log, pattern):
    """Seconds of the day of each simulator log line that matches `pattern`."""
    times = []
    for line in log.splitlines():
        if re.search(pattern, line):
            stamp = datetime.datetime.strptime(line.split()[0], "%H:%M:%S.%f")
            times.append(stamp.hour * 3600 + stamp.minute * 60 + stamp.second + stamp.microsecond / 1e6)
    return times


def gaps(times):
    return [(b - a) % 86400 for a, b in zip(times, times[1:])]
