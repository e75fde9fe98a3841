package main

import (
	"net"
	"strings"
	"testing"
	"time"

	"github.com/gorilla/websocket"
)

// loopbackTargets are the addresses a "localhost:PORT" listener must answer on: 127.0.0.1, and
// ::1 where the machine has an IPv6 loopback.
func loopbackTargets(t *testing.T, shown string) []string {
	t.Helper()
	if !strings.HasPrefix(shown, "localhost:") {
		t.Fatalf("shown address %q, want localhost:PORT", shown)
	}
	port := strings.TrimPrefix(shown, "localhost:")
	targets := []string{net.JoinHostPort("127.0.0.1", port)}
	if ln, err := net.Listen("tcp", "[::1]:0"); err == nil {
		ln.Close()
		targets = append(targets, net.JoinHostPort("::1", port))
	} else {
		t.Logf("no IPv6 loopback here: %v", err)
	}
	return targets
}

func TestLocalhostIsServedOnBothLoopbacks(t *testing.T) {
	captureLog(t)
	t.Run("ws", func(t *testing.T) {
		srv := startTestWS(t, "-ws", "localhost:0", "-rate", "0")
		for _, target := range loopbackTargets(t, srv.addr()) {
			d := websocket.Dialer{HandshakeTimeout: 10 * time.Second}
			c, _, err := d.Dial("ws://"+target+"/api/ws/scanner", nil)
			if err != nil {
				t.Fatalf("%s: %v", target, err)
			}
			readWSType(t, c, websocket.TextMessage, "snapshot")
			c.Close()
		}
	})
	t.Run("quic", func(t *testing.T) {
		f := startTestQUIC(t, "localhost:0", "-rate", "0")
		for _, target := range loopbackTargets(t, f.srv.addr()) {
			c := f.dialAt(t, target, "", nil)
			if kind, _ := c.message(t); kind != "snapshot" {
				t.Fatalf("%s: got %q", target, kind)
			}
		}
	})
}
