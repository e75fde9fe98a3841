package main

import (
	"bufio"
	"context"
	"crypto/tls"
	"crypto/x509"
	"encoding/binary"
	"errors"
	"io"
	"os"
	"path/filepath"
	"strings"
	"testing"
	"time"
	"unicode/utf8"
)

func TestParseAuthLine(t *testing.T) {
	cases := []struct {
		line  string
		key   string
		exact bool
		ok    bool
	}{
		{`{"action":"auth","api_key":""}`, "", true, true},
		{`{"action":"auth","api_key":"k\"\\\u0001\n"}`, "k\"\\\x01\n", true, true},
		{`{"action":"auth","api_key":"Müller"}`, "Müller", true, true},
		{`{"api_key":"k","action":"auth"}`, "k", false, true},
		{`{"action": "auth", "api_key": "k"}`, "k", false, true},
		{`{"action":"auth","api_key":"k","x":1}`, "k", false, true},
		{`{"action":"auth","api_key":"k"}` + "\r", "k", false, true},
		{`{"action":"Auth","api_key":"k"}`, "", false, false},
		{`{"action":"auth","api_key":5}`, "", false, false},
		{`{"action":"auth"}`, "", false, false},
		{`{"action":"auth","api_key":"k"`, "", false, false},
		{`not json`, "", false, false},
	}
	for _, c := range cases {
		key, exact, err := parseAuthLine([]byte(c.line))
		if (err == nil) != c.ok || key != c.key || exact != c.exact {
			t.Errorf("%s: got %q exact=%v err=%v", c.line, key, exact, err)
		}
	}
}

func TestAuthReplies(t *testing.T) {
	cases := []struct {
		mode      string
		length    int // bytes before the line feed; 0 = any
		marker    bool
		validUTF8 bool
	}{
		{"ok", 0, true, true},
		{"no-marker", 0, false, true},
		{"long4096", 4096, true, true},
		{"long4097", 4097, true, true},
		{"not-utf8", 0, true, false},
		{"bare-ok", 0, false, true},
	}
	for _, c := range cases {
		reply := authReply(c.mode)
		line := string(reply[:len(reply)-1])
		if reply[len(reply)-1] != '\n' || strings.Contains(line, "\n") {
			t.Errorf("%s: not one line: %q", c.mode, reply)
		}
		if c.length != 0 && len(line) != c.length {
			t.Errorf("%s: %d bytes before the line feed, want %d", c.mode, len(line), c.length)
		}
		if strings.Contains(line, `"ok"`) != c.marker || utf8.ValidString(line) != c.validUTF8 {
			t.Errorf("%s: %q", c.mode, line)
		}
	}
	if authReply("ok")[0] != '{' || string(authReply("bare-ok")) != "{status:ok}\n" {
		t.Error("unexpected ok or bare-ok reply")
	}
}

// quicFixture is a QUIC server with a fresh test CA.
type quicFixture struct {
	srv   *quicServer
	roots *x509.CertPool
}

func startTestQUIC(t *testing.T, addr string, args ...string) *quicFixture {
	t.Helper()
	dir := t.TempDir()
	if err := writeTestCerts(dir); err != nil {
		t.Fatal(err)
	}
	cfg := testConfig(t, append([]string{"-ws", "", "-quic", addr, "-cert", filepath.Join(dir, "server.pem"),
		"-key", filepath.Join(dir, "server-key.pem")}, args...)...)
	cert, err := tls.LoadX509KeyPair(cfg.certFile, cfg.keyFile)
	if err != nil {
		t.Fatal(err)
	}
	srv, err := startQUIC(cfg, newFeedHub(NewMarket(cfg.symbols, cfg.seed), cfg.stream), &cert)
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(srv.close)
	pem, _ := os.ReadFile(filepath.Join(dir, "ca.pem"))
	roots := x509.NewCertPool()
	roots.AppendCertsFromPEM(pem)
	return &quicFixture{srv, roots}
}

type quicClient struct {
	conn  quicConn
	ctrl  quicStream
	reply string
}

// dial connects, sends the auth line for key and reads the reply line.
func (f *quicFixture) dial(t *testing.T, key string) *quicClient {
	t.Helper()
	return f.dialWith(t, key, &quicConfig{})
}

func (f *quicFixture) dialWith(t *testing.T, key string, qconf *quicConfig) *quicClient {
	t.Helper()
	return f.dialAt(t, f.srv.addr(), key, qconf)
}

// dialAt is dialWith to a given address.
func (f *quicFixture) dialAt(t *testing.T, addr string, key string, qconf *quicConfig) *quicClient {
	t.Helper()
	tlsConf := &tls.Config{RootCAs: f.roots, ServerName: "localhost", NextProtos: []string{quicALPN}}
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancel()
	conn, err := quicDial(ctx, addr, tlsConf, qconf)
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { conn.CloseWithError(0, "test over") })
	ctrl, err := conn.OpenStreamSync(ctx)
	if err != nil {
		t.Fatal(err)
	}
	if _, err := ctrl.Write([]byte(`{"action":"auth","api_key":` + string(appendString(nil, key)) + "}\n")); err != nil {
		t.Fatal(err)
	}
	ctrl.SetReadDeadline(time.Now().Add(10 * time.Second))
	line, err := readLine(bufio.NewReaderSize(ctrl, 16), 8192)
	if err != nil {
		t.Fatal(err)
	}
	return &quicClient{conn, ctrl, string(line)}
}

// stream reads the next server stream whole: its raw bytes, or the error that ended it.
func (c *quicClient) stream(t *testing.T, wait time.Duration) ([]byte, error) {
	t.Helper()
	ctx, cancel := context.WithTimeout(context.Background(), wait)
	defer cancel()
	st, err := c.conn.AcceptUniStream(ctx)
	if err != nil {
		return nil, err
	}
	st.SetReadDeadline(time.Now().Add(wait))
	return io.ReadAll(st)
}

// message reads the next stream as one framed message and checks its length prefix.
func (c *quicClient) message(t *testing.T) (string, []map[string]interface{}) {
	t.Helper()
	data, err := c.stream(t, 15*time.Second)
	if err != nil {
		t.Fatal(err)
	}
	if len(data) < 4 || int(binary.BigEndian.Uint32(data)) != len(data)-4 {
		t.Fatalf("bad framing: %d bytes, prefix % x", len(data), data[:min(4, len(data))])
	}
	return decodeMessage(t, data[4:])
}

func TestQUICFeed(t *testing.T) {
	logs := captureLog(t)
	f := startTestQUIC(t, "127.0.0.1:0", "-rate", "100", "-ping-every", "100ms")
	c := f.dial(t, "")
	if c.reply != `{"status":"ok"}` {
		t.Fatalf("reply %q", c.reply)
	}
	if kind, rows := c.message(t); kind != "snapshot" || len(rows) != 200 {
		t.Fatalf("got %q with %d rows", kind, len(rows))
	}
	if kind, _ := c.message(t); kind != "afterhours" {
		t.Fatalf("got %q", kind)
	}
	seen := map[string]int{}
	for seen["update"] < 10 || seen["ping"] < 1 {
		kind, _ := c.message(t)
		seen[kind]++
	}
	logs.waitFor(t, "quic auth key_ok=true bytes=31 form=exact")
	logs.waitFor(t, `quic tls hello sni="localhost" alpn=["vantrel-scanner"]`)
	c.conn.CloseWithError(0, "done")
	logs.waitFor(t, `quic conn closed code=0x0 reason="done"`)
}

func TestQUICReplyModes(t *testing.T) {
	for _, mode := range quicReplies {
		t.Run(mode, func(t *testing.T) {
			captureLog(t)
			f := startTestQUIC(t, "127.0.0.1:0", "-quic-reply", mode, "-rate", "0")
			c := f.dial(t, "k")
			if want := string(authReply(mode)); c.reply+"\n" != want {
				t.Fatalf("reply %q, want %q", c.reply, want)
			}
			// The feed follows whatever the reply, so a client that wrongly accepts it shows data.
			if kind, _ := c.message(t); kind != "snapshot" {
				t.Fatalf("got %q", kind)
			}
		})
	}
}

func TestQUICKeyRefused(t *testing.T) {
	logs := captureLog(t)
	f := startTestQUIC(t, "127.0.0.1:0", "-api-key", "s3cret")
	c := f.dial(t, "wrong")
	if c.reply != `{"status":"error","message":"invalid api key"}` {
		t.Fatalf("reply %q", c.reply)
	}
	logs.waitFor(t, "quic auth key_ok=false")
	c.conn.CloseWithError(0, "auth-failed")
	logs.waitFor(t, `quic conn closed code=0x0 reason="auth-failed"`)
	if strings.Contains(logs.String(), "wrong") || strings.Contains(logs.String(), "s3cret") {
		t.Fatal("a key reached the log")
	}
	good := f.dial(t, "s3cret")
	if good.reply != `{"status":"ok"}` {
		t.Fatalf("reply %q", good.reply)
	}
	logs.waitFor(t, "quic auth key_ok=true")
}

func TestQUICFaults(t *testing.T) {
	cases := []struct {
		fault string
		check func(t *testing.T, data []byte, err error)
	}{
		{"short3", func(t *testing.T, data []byte, err error) {
			if err != nil || len(data) != 3 {
				t.Fatalf("got %d bytes, %v", len(data), err)
			}
		}},
		{"reset", func(t *testing.T, data []byte, err error) {
			var se *quicStreamError
			if !errors.As(err, &se) {
				t.Fatalf("got %d bytes, %v; want a reset", len(data), err)
			}
		}},
		{"len0", func(t *testing.T, data []byte, err error) {
			if err != nil || string(data) != "\x00\x00\x00\x00" {
				t.Fatalf("got % x, %v", data, err)
			}
		}},
		{"len2000000", func(t *testing.T, data []byte, err error) {
			if err != nil || len(data) != 2000004 || binary.BigEndian.Uint32(data) != 2000000 {
				t.Fatalf("got %d bytes, %v", len(data), err)
			}
			if _, rows := decodeMessage(t, data[4:]); rows[0]["sym"] != faultSym {
				t.Fatalf("got %v", rows)
			}
		}},
		{"len2000001", func(t *testing.T, data []byte, err error) {
			if err != nil || len(data) != 2000005 || binary.BigEndian.Uint32(data) != 2000001 {
				t.Fatalf("got %d bytes, %v", len(data), err)
			}
		}},
		{"control-chars", func(t *testing.T, data []byte, err error) {
			if _, rows := decodeMessage(t, data[4:]); err != nil || rows[0]["sym"] != faultSym {
				t.Fatalf("got %v, %v", rows, err)
			}
		}},
	}
	for _, c := range cases {
		t.Run(c.fault, func(t *testing.T) {
			logs := captureLog(t)
			f := startTestQUIC(t, "127.0.0.1:0", "-quic-fault", c.fault, "-rate", "0", "-ah-every", "0", "-ping-every", "0")
			cl := f.dial(t, "")
			cl.message(t)
			cl.message(t)
			data, err := cl.stream(t, 15*time.Second)
			c.check(t, data, err)
			if kind, rows := cl.message(t); kind != "update" || rows[0]["sym"] != afterSym {
				t.Fatalf("no ZZAFTER after the fault: %q %v", kind, rows)
			}
			logs.waitFor(t, "quic fault "+c.fault+" done")
		})
	}
}

func TestQUICCloseAfter(t *testing.T) {
	logs := captureLog(t)
	f := startTestQUIC(t, "127.0.0.1:0", "-close-after", "3", "-close-reason", "bye", "-rate", "50")
	c := f.dial(t, "")
	for i := 0; i < 3; i++ {
		c.message(t)
	}
	_, err := c.stream(t, 15*time.Second)
	var app *quicAppError
	if !errors.As(err, &app) || app.ErrorCode != 0 || app.ErrorMessage != "bye" || !app.Remote {
		t.Fatalf("got %v, want the server's close", err)
	}
	logs.waitFor(t, `quic close sent code=0x0 reason="bye" after 3 messages`)
	logs.waitFor(t, `quic conn closed by server code=0x0 reason="bye"`)
}

func TestQUICSilent(t *testing.T) {
	logs := captureLog(t)
	f := startTestQUIC(t, "127.0.0.1:0", "-quic-fault", "silent", "-rate", "200", "-ping-every", "50ms")
	// The client pings every 300 ms: a server that still answered them would keep it alive.
	c := f.dialWith(t, "", &quicConfig{MaxIdleTimeout: 2 * time.Second, KeepAlivePeriod: 300 * time.Millisecond})
	c.message(t)
	c.message(t)
	logs.waitFor(t, "quic silent: muted")
	// A busy feed goes quiet: no further stream arrives, not even an acknowledgement.
	if data, err := c.stream(t, 1500*time.Millisecond); !errors.Is(err, context.DeadlineExceeded) {
		t.Fatalf("got %d bytes, %v after the silence", len(data), err)
	}
	select {
	case <-c.conn.Context().Done():
	case <-time.After(15 * time.Second):
		t.Fatal("the client's connection outlived its idle time-out")
	}
	var idle *quicIdleError
	if _, err := c.conn.AcceptUniStream(context.Background()); !errors.As(err, &idle) {
		t.Fatalf("the connection ended with %v, want the idle time-out", err)
	}
	logs.waitFor(t, "quic conn closed: idle timeout")
	logs.waitFor(t, "quic silent: unmuted")
	// Another connection is served as usual.
	other := f.dial(t, "")
	if kind, _ := other.message(t); kind != "snapshot" {
		t.Fatalf("got %q", kind)
	}
}

func TestQUICRefusesOtherALPN(t *testing.T) {
	captureLog(t)
	f := startTestQUIC(t, "127.0.0.1:0")
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancel()
	_, err := quicDial(ctx, f.srv.addr(),
		&tls.Config{RootCAs: f.roots, ServerName: "localhost", NextProtos: []string{"h3"}}, &quicConfig{})
	if err == nil || !strings.Contains(err.Error(), "application protocol") {
		t.Fatalf("got %v, want the ALPN refused", err)
	}
}

func TestQUICOverIPv6(t *testing.T) {
	captureLog(t)
	f := startTestQUIC(t, "[::1]:0", "-rate", "0")
	if !strings.HasPrefix(f.srv.addr(), "[::1]:") {
		t.Fatalf("address %q", f.srv.addr())
	}
	c := f.dial(t, "")
	if kind, _ := c.message(t); kind != "snapshot" {
		t.Fatalf("got %q", kind)
	}
}

func TestQUICResetFlood(t *testing.T) {
	logs := captureLog(t)
	f := startTestQUIC(t, "127.0.0.1:0", "-quic-fault", "reset-flood", "-rate", "0", "-ah-every", "0",
		"-ping-every", "0")
	// Windows of 64 KiB a stream and 8 MiB the connection: each flood stream takes all it is sent.
	c := f.dialWith(t, "", &quicConfig{InitialStreamReceiveWindow: 64 << 10, MaxStreamReceiveWindow: 64 << 10,
		InitialConnectionReceiveWindow: 8 << 20, MaxConnectionReceiveWindow: 8 << 20})
	c.message(t)
	c.message(t)
	slow, resets := 0, 0
	for {
		data, err := c.stream(t, 30*time.Second)
		var reset *quicStreamError
		if errors.As(err, &reset) {
			resets++
			continue
		}
		if err != nil {
			t.Fatalf("after %d whole and %d reset streams: %v", slow, resets, err)
		}
		if len(data) < 4 || int(binary.BigEndian.Uint32(data)) != len(data)-4 {
			t.Fatalf("bad framing: %d bytes", len(data))
		}
		_, rows := decodeMessage(t, data[4:])
		if rows[0]["sym"] == afterSym {
			break
		}
		if rows[0]["sym"] != faultSym {
			t.Fatalf("got %v", rows)
		}
		slow++
	}
	// Several rounds, each a whole ZZFAULT update around the reset streams, about 80 MB in all.
	if slow < 3 || resets*floodStreamBytes < floodTotalBytes {
		t.Fatalf("%d rounds, %d reset streams", slow, resets)
	}
	logs.waitFor(t, "quic reset-flood sent")
	logs.waitFor(t, "quic fault reset-flood done")
}
