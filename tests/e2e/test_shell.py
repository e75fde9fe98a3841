"""The program's shell: options, full screen, and every way out restoring the terminal."""

import os
import re
import signal
import socket
import subprocess
import threading
import time
import unittest

from harness import Pane, binary, wait_until

DEAD_FEED = ["--url", "ws://127.0.0.1:9/"]
# The pane's shell prints the status, then its prompt, once the program has ended.
PROMPT_BACK = re.compile(r"^\[tickdeck-exit \d+\]\n\$", re.M)
# The version text of the build under test, which CTest passes on.
VERSION = os.environ["TICKDECK_VERSION"]


def run_plain(*args, stdin=None):
    return subprocess.run([binary(), *args], capture_output=True, text=True, timeout=20,
                          stdin=stdin if stdin is not None else subprocess.DEVNULL)


class CommandLine(unittest.TestCase):
    def test_version(self):
        for flag in ("-V", "--version"):
            r = run_plain(flag)
            self.assertEqual(r.returncode, 0)
            self.assertEqual(r.stdout, f"tickdeck {VERSION}\n")
            self.assertEqual(r.stderr, "")

    def test_help(self):
        r = run_plain("--help")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("Terminal UI for Vantrel market scanner"), r.stdout)
        for option in ("--url <URL>", "--max-rows <MAX_ROWS>", "--protocol <PROTOCOL>",
                       "--quic-url <QUIC_URL>", "--api-key <API_KEY>", "--help", "--version"):
            self.assertIn(option, r.stdout)
        self.assertEqual(run_plain("-h").stdout, r.stdout)

    def test_usage_errors(self):
        for args in (["--nope"], ["--url"], ["--max-rows", "0x10"], ["--max-rows", "-1"],
                     ["--max-rows", "18446744073709551616"], ["--url", "a", "--url", "b"]):
            r = run_plain(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(r.stdout, "", args)
            self.assertIn("Usage:", r.stderr)
            self.assertIn("--help", r.stderr)

    def test_without_a_terminal(self):
        r = run_plain(*DEAD_FEED)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.startswith("Error: "), r.stderr)
        self.assertEqual(r.stdout, "", "nothing may reach the screen without a terminal")


class FullScreen(unittest.TestCase):
    def assert_restored(self, pane):
        wait_until(lambda: not pane.alternate_on(), 5, "the alternate screen was not left")
        self.assertFalse(pane.mouse_on(), "mouse reporting left on")
        self.assertTrue(pane.cursor_visible(), "cursor left hidden")
        pane.wait_for(PROMPT_BACK, timeout=5)

    def start(self, pane):
        pane.wait_for(" vantrel Scanner ")
        wait_until(pane.alternate_on, 5, "not on the alternate screen")
        self.assertTrue(pane.mouse_on(), "mouse reporting is off")

    def test_boxes_titles_and_quit(self):
        with Pane(DEAD_FEED, width=120, height=40) as pane:
            self.start(pane)
            screen = pane.screen()
            lines = screen.split("\n")
            self.assertTrue(lines[0].startswith("┌ vantrel Scanner "), lines[0])
            self.assertTrue(lines[5].startswith("└") and lines[5].endswith(f" v{VERSION} ┘"), lines[5])
            self.assertTrue(lines[6].startswith("┌") and lines[39].startswith("└"), screen)
            self.assertIn("Disconnected", lines[1])
            pane.send("q")
            self.assertEqual(pane.wait_exit(), 0)
            self.assert_restored(pane)

    def test_control_c_quits(self):
        with Pane(DEAD_FEED) as pane:
            self.start(pane)
            pane.send("C-c")
            self.assertEqual(pane.wait_exit(), 0)
            self.assert_restored(pane)

    def test_termination_signals_restore(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=sig.name), Pane(DEAD_FEED) as pane:
                self.start(pane)
                os.kill(wait_until(pane.pid, 5, "no pid"), sig)
                self.assertEqual(pane.wait_exit(), 128 + sig)
                self.assert_restored(pane)

    def test_crash_restores(self):
        with Pane(DEAD_FEED) as pane:
            self.start(pane)
            os.kill(wait_until(pane.pid, 5, "no pid"), signal.SIGSEGV)
            self.assertEqual(pane.wait_exit(), 128 + signal.SIGSEGV)
            self.assert_restored(pane)

    def test_quit_is_prompt_while_the_feed_waits(self):
        # A server that accepts the connection and never answers the upgrade: the feed task
        # sits in a read when "q" arrives.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        held = []
        threading.Thread(target=lambda: held.append(listener.accept()), daemon=True).start()
        try:
            port = listener.getsockname()[1]
            with Pane(["--url", f"ws://127.0.0.1:{port}/"]) as pane:
                self.start(pane)
                wait_until(lambda: held, 10, "tickdeck never connected")
                started = time.monotonic()
                pane.send("q")
                self.assertEqual(pane.wait_exit(timeout=10), 0)
                elapsed = time.monotonic() - started
                print(f"quit took {elapsed * 1000:.0f} ms (including the tmux round trips)")
                self.assert_restored(pane)
        finally:
            listener.close()


if __name__ == "__main__":
    unittest.main()
