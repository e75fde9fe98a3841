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


def day_seconds(when):
    """A time of day (a datetime or a time) in seconds of the day, as the log's times are compared."""
    return when.hour * 3600 + when.minute * 60 + when.second + when.microsecond / 1e6


def stamp_seconds(stamp):
    """The time of a simulator log line's stamp (15:04:05.000000) in seconds of the day."""
    return day_seconds(datetime.datetime.strptime(stamp, "%H:%M:%S.%f"))


def seconds_of_day():
    """The local clock now, in the terms of the simulator's log stamps."""
    return day_seconds(datetime.datetime.now())


def log_times(log, pattern):
    """Seconds of the day of each simulator log line that matches `pattern`."""
    return [stamp_seconds(line.split()[0]) for line in log.splitlines() if re.search(pattern, line)]


def gaps(times):
    return [(b - a) % 86400 for a, b in zip(times, times[1:])]
