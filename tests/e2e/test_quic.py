"""The QUIC feed against the simulator: rows, the key, reply lines, message streams, closes,
silence, TLS and IPv6."""

import unittest

from screen import CONNECTED, DISCONNECTED, log_times, seconds_of_day, symbol_count
from harness import CertsTest, Pane, Sim, wait_until


def quic_args(url, key=None):
    return ["--protocol", "quic", "--quic-url", url] + ([] if key is None else ["--api-key", key])


class QuicTest(CertsTest):
    """Starting the simulator's QUIC side, with the test certificates, and tickdeck on it."""

    def start_sim(self, *flags, cert="server", listen="127.0.0.1:0"):
        return self.enterContext(Sim("-ws", "", "-quic", listen, "-cert", self.certs[f"{cert}.pem"],
                                     "-key", self.certs[f"{cert}-key.pem"], *flags))

    def start_pane(self, url, key=None, ca=None):
        return self.enterContext(Pane(quic_args(url, key), env={"SSL_CERT_FILE": ca or self.certs["ca.pem"]}))

    def stays_disconnected_until(self, pane, done, timeout, what):
        """Polls until done(); fails if the screen ever shows the feed connected meanwhile."""
        def check():
            screen = pane.screen()
            self.assertNotIn(CONNECTED, screen)
            return done()
        wait_until(check, timeout, what)
        self.assertIn(DISCONNECTED, pane.screen())


class Streaming(QuicTest):
    def test_rows_and_the_connection_line(self):
        sim = self.start_sim("-rate", "50", "-api-key", "k")
        pane = self.start_pane(f"quic://{sim.quic_addr}", "k")
        self.wait_streaming(pane)
        self.assertEqual(symbol_count(pane.screen()), 3000)
        # {"action":"auth","api_key":"k"} and a line feed.
        self.assertIn("quic auth key_ok=true bytes=32 form=exact", sim.log())
        self.assertIn('sni="" alpn=["vantrel-scanner"]', sim.log())
        self.assertEqual(sim.count_log("quic connect "), 1)
        self.assert_q_quits(pane)

    def test_without_a_key_the_line_carries_an_empty_one(self):
        sim = self.start_sim()
        pane = self.start_pane(f"quic://{sim.quic_addr}")
        self.wait_streaming(pane)
        self.assertIn("quic auth key_ok=true bytes=31 form=exact", sim.log())

    def test_host_name_is_sent_as_sni(self):
        # On both loopback addresses, whichever the resolver gives first.
        sim = self.start_sim(listen="localhost:0")
        port = sim.quic_addr.rsplit(":", 1)[1]
        pane = self.start_pane(f"quic://localhost:{port}")
        self.wait_streaming(pane)
        self.assertIn('sni="localhost" alpn=["vantrel-scanner"]', sim.log())

    def test_ipv6_loopback_target_connects(self):
        try:
            sim = self.start_sim(listen="[::1]:0")
        except AssertionError as e:
            self.skipTest(f"no IPv6 loopback: {e}")
        self.assertTrue(sim.quic_addr.startswith("[::1]:"), sim.quic_addr)
        pane = self.start_pane(f"quic://{sim.quic_addr}")
        self.wait_streaming(pane)
        self.assertIn("remote=[::1]:", sim.log())


class Authentication(QuicTest):
    def test_wrong_key_closes_with_auth_failed_and_retries_every_five_seconds(self):
        sim = self.start_sim("-api-key", "right")
        pane = self.start_pane(f"quic://{sim.quic_addr}", "wrong")
        self.stays_disconnected_until(pane, lambda: sim.count_log('reason="auth-failed"') >= 2, 30,
                                      lambda: f"fewer than 2 refused attempts:\n{sim.log()}")
        self.assertEqual(sim.count_log("key_ok=true"), 0)
        self.assert_retry_gaps(sim.log(), "quic auth key_ok=false", 1)

    def test_reply_lines(self):
        # (reply mode, whether the client takes it as a success)
        for mode, accepted in (("ok", True), ("long4096", True), ("long4097", False),
                               ("not-utf8", False), ("bare-ok", False)):
            with self.subTest(reply=mode):
                sim = self.start_sim("-quic-reply", mode)
                pane = self.start_pane(f"quic://{sim.quic_addr}")
                if accepted:
                    self.wait_streaming(pane)
                else:
                    self.stays_disconnected_until(
                        pane, lambda: sim.count_log(f"quic auth reply sent mode={mode}") >= 2, 30,
                        lambda: f"fewer than 2 attempts:\n{sim.log()}")
                    self.assertEqual(symbol_count(pane.screen()), 0)
                if mode == "bare-ok":
                    self.assertIn('reason="auth-failed"', sim.log())
                self.doCleanups()


class MessageStreams(QuicTest):
    def test_faulty_streams_are_skipped_and_the_connection_goes_on(self):
        # (fault, whether its ZZFAULT row is applied)
        for fault, applied in (("short3", False), ("reset", False), ("len2000000", True),
                               ("len2000001", False), ("len0", False)):
            with self.subTest(fault=fault):
                sim = self.start_sim("-quic-fault", fault, "-rate", "20", "-symbols", "500")
                pane = self.start_pane(f"quic://{sim.quic_addr}")
                self.wait_streaming(pane)
                sim.wait_log(f"quic fault {fault} done", timeout=20)
                self.assert_fault_row(pane, applied)
                self.assertIn(CONNECTED, pane.screen())
                self.assertEqual(sim.count_log("quic connect "), 1, sim.log())
                self.doCleanups()

    def test_control_characters_never_reach_the_terminal(self):
        sim = self.start_sim("-quic-fault", "control-chars", "-rate", "20", "-symbols", "500")
        pane = self.start_pane(f"quic://{sim.quic_addr}")
        self.wait_streaming(pane)
        sim.wait_log("quic fault control-chars done", timeout=20)
        self.assert_fault_row(pane, True)
        self.assertNotIn("pwned", pane.flag("pane_title"))


class ConnectionEnds(QuicTest):
    def test_server_close_shows_disconnected_then_reconnects(self):
        sim = self.start_sim("-rate", "50", "-close-after", "60")
        pane = self.start_pane(f"quic://{sim.quic_addr}")
        self.wait_streaming(pane)
        sim.wait_log("quic close sent", timeout=20)
        self.assert_reconnects_after_close(sim, pane, "quic close sent", "quic connect ", timeout=5)

    def test_silent_server_is_dropped_at_the_idle_time_out(self):
        sim = self.start_sim("-quic-fault", "silent", "-rate", "20")
        pane = self.start_pane(f"quic://{sim.quic_addr}")
        self.wait_streaming(pane)
        sim.wait_log("quic silent: muted", timeout=20)
        muted = log_times(sim.log(), "quic silent: muted")[0]
        pane.wait_for(DISCONNECTED, timeout=45)
        self.assertGreaterEqual((seconds_of_day() - muted) % 86400, 25)
        # Once the server's side has timed out too, the next attempt connects again.
        wait_until(lambda: sim.count_log("quic connect ") >= 2, 30, sim.log)
        pane.wait_for(CONNECTED, timeout=15)


class Tls(QuicTest):
    def assert_never_connects(self, sim, pane):
        self.stays_disconnected_until(pane, lambda: sim.count_log("quic tls hello") >= 2, 30,
                                      lambda: f"fewer than 2 attempts:\n{sim.log()}")
        self.assertEqual(sim.count_log("quic connect "), 0, sim.log())
        self.assertEqual(sim.count_log("quic auth"), 0, sim.log())

    def test_untrusted_certificate_never_connects(self):
        sim = self.start_sim()
        pane = self.start_pane(f"quic://{sim.quic_addr}", ca=self.other["ca.pem"])
        self.assert_never_connects(sim, pane)

    def test_certificate_for_another_name_never_connects(self):
        sim = self.start_sim(cert="wrong", listen="localhost:0")
        port = sim.quic_addr.rsplit(":", 1)[1]
        pane = self.start_pane(f"quic://localhost:{port}")
        self.assert_never_connects(sim, pane)

    def test_expired_certificate_never_connects(self):
        sim = self.start_sim(cert="expired")
        pane = self.start_pane(f"quic://{sim.quic_addr}")
        self.assert_never_connects(sim, pane)


if __name__ == "__main__":
    unittest.main()
