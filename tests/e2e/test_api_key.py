"""The API key out of sight: once tickdeck runs, its command line (ps, /proc/PID/cmdline) shows
--api-key without the key, in both of the option's forms, while the service still gets the key."""

import unittest

from harness import Pane, Sim, wait_until
from screen import CONNECTED

KEY = "s3cret-Key"


def command_line(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return f.read()


class KeyOutOfSight(unittest.TestCase):
    def test_the_running_program_shows_the_option_without_its_value(self):
        for key_args in (["--api-key", KEY], [f"--api-key={KEY}"]):
            with self.subTest(key_args=key_args), \
                    Sim("-ws", "127.0.0.1:0", "-api-key", KEY, "-rate", "5") as sim, \
                    Pane(["--url", f"ws://{sim.ws_addr}/api/ws/scanner", *key_args, "--max-rows", "20"]) as pane:
                # The service accepts only the right key: connected, tickdeck still holds it.
                pane.wait_for(CONNECTED, timeout=15)
                self.assertEqual(sim.count_log("ws upgrade refused"), 0, sim.log())
                pid = wait_until(pane.pid, 5, "tickdeck's pid was not found")
                shown = command_line(pid)
                self.assertNotIn(KEY.encode(), shown)
                self.assertIn(b"\0--api-key", shown)
                # The other arguments keep their places.
                self.assertTrue(shown.endswith(b"\0--max-rows\0" + b"20\0"), shown)
                self.assertIn(f"\0--url\0ws://{sim.ws_addr}/api/ws/scanner\0".encode(), shown)
                pane.send("q")
                self.assertEqual(pane.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
