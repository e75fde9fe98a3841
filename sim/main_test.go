package main

import (
	"io"
	"path/filepath"
	"regexp"
	"testing"
	"time"
)

func TestParseArgs(t *testing.T) {
	cases := []struct {
		args []string
		ok   bool
	}{
		{nil, true},
		{[]string{"-fault", "huge-frame", "-close-after", "5", "-rate", "0"}, true},
		{[]string{"-fault", "nonsense"}, false},
		{[]string{"-quic-reply", "long4096"}, true},
		{[]string{"-quic-reply", "maybe"}, false},
		{[]string{"-quic-fault", "silent"}, true},
		{[]string{"-quic-fault", "len3"}, false},
		{[]string{"-quic", "127.0.0.1:0"}, false}, // no certificate
		{[]string{"-cert", "a.pem"}, false},       // no key
		{[]string{"-batch", "0"}, false},
		{[]string{"-rate", "-1"}, false},
		{[]string{"-rate", "50000", "-pace", "5ms", "-marker-every", "100ms"}, true},
		{[]string{"-pace", "-1ms"}, false},
		{[]string{"-marker-every", "-1s"}, false},
		{[]string{"-symbols", "-1"}, false},
		{[]string{"-close-reason", string(make([]byte, 124))}, false},
		{[]string{"-close-reason", "\xff"}, false},
		{[]string{"stray"}, false},
		{[]string{"-quic-fault", "shuffle", "-seq-count", "999", "-shuffle-group", "8", "-seq-gap", "0"}, true},
		{[]string{"-seq-count", "0"}, false},
		{[]string{"-seq-count", "1000"}, false},
		{[]string{"-shuffle-group", "0"}, false},
		{[]string{"-shuffle-group", "51"}, false},
		{[]string{"-fault", "close-burst", "-burst-tail", "0", "-close-delay", "0"}, true},
		{[]string{"-burst-tail", "-1"}, false},
		{[]string{"-close-delay", "-1ms"}, false},
		{[]string{"-quic-fault", "reset-empty", "-reset-count", "100000"}, true},
		{[]string{"-reset-count", "0"}, false},
		{[]string{"-reset-count", "100001"}, false},
		{[]string{"-quic-fault", "big-burst", "-burst-count", "1000", "-burst-bytes", "2000000"}, true},
		{[]string{"-burst-count", "0"}, false},
		{[]string{"-burst-count", "1001"}, false},
		{[]string{"-burst-bytes", "512"}, true},
		{[]string{"-burst-bytes", "511"}, false},
		{[]string{"-burst-bytes", "2000001"}, false},
		{[]string{"-quic-fault", "empty-stream", "-empty-hold", "0"}, true},
		{[]string{"-empty-hold", "-1ms"}, false},
		{[]string{"-quic-fault", "far-ahead", "-seq-count", "999"}, true},
		{[]string{"-loss", "0.1"}, true},
		{[]string{"-loss", "0.6"}, false},
	}
	for _, c := range cases {
		_, err := parseArgs(c.args, io.Discard)
		if (err == nil) != c.ok {
			t.Errorf("%q: error %v, want ok=%v", c.args, err, c.ok)
		}
	}
	cfg, _ := parseArgs(nil, io.Discard)
	if cfg.wsAddr != "127.0.0.1:0" || cfg.quicAddr != "" || cfg.symbols != 3000 || cfg.stream.rate != 40 ||
		cfg.stream.batch != 3 || cfg.closeReason != "server closing" || cfg.apiKey.set || cfg.quicReply != "ok" ||
		cfg.resetCount != 1000 || cfg.burstCount != 300 || cfg.burstBytes != 100000 || cfg.emptyHold != 3*time.Second {
		t.Errorf("unexpected defaults: %+v", cfg)
	}
	cfg, _ = parseArgs([]string{"-api-key", ""}, io.Discard)
	if !cfg.apiKey.set || cfg.apiKey.value != "" {
		t.Error("an empty -api-key must still be expected")
	}
}

func TestReadyLine(t *testing.T) {
	captureLog(t)
	dir := t.TempDir()
	if err := writeTestCerts(dir); err != nil {
		t.Fatal(err)
	}
	cert, key := filepath.Join(dir, "server.pem"), filepath.Join(dir, "server-key.pem")
	cases := []struct {
		args []string
		want string
	}{
		{[]string{"-ws", "127.0.0.1:0"}, `^ready ws=127\.0\.0\.1:\d+ quic=-$`},
		{[]string{"-ws", "", "-quic", "127.0.0.1:0", "-cert", cert, "-key", key}, `^ready ws=- quic=127\.0\.0\.1:\d+$`},
		{[]string{"-ws", "[::1]:0", "-quic", "[::1]:0", "-cert", cert, "-key", key}, `^ready ws=\[::1\]:\d+ quic=\[::1\]:\d+$`},
	}
	for _, c := range cases {
		s, err := startServers(testConfig(t, c.args...))
		if err != nil {
			t.Logf("%q: %v (no IPv6 loopback?)", c.args, err)
			continue
		}
		line := s.readyLine()
		s.close()
		if !regexp.MustCompile(c.want).MatchString(line) {
			t.Errorf("%q: ready line %q", c.args, line)
		}
	}
}
