package main

import (
	"context"
	"errors"
	"fmt"
	"io"
	"net"
	"regexp"
	"sort"
	"strconv"
	"strings"
	"sync"
	"testing"
	"time"
)

// arrival is one server stream read whole by its own reader, as soon as its bytes came.
type arrival struct {
	data []byte
	err  error
	done time.Time
}

// readAll accepts the server's streams in number order, each read by a reader of its own, until
// n have been accepted or the connection ends; it gives them in number order, with the error
// that ended the connection.
func (c *quicClient) readAll(t *testing.T, n int) ([]arrival, error) {
	t.Helper()
	got := make([]arrival, 0, n)
	var mu sync.Mutex
	var wg sync.WaitGroup
	var ended error
	for i := 0; i < n; i++ {
		ctx, cancel := context.WithTimeout(context.Background(), 15*time.Second)
		st, err := c.conn.AcceptUniStream(ctx)
		cancel()
		if err != nil {
			ended = err
			break
		}
		mu.Lock()
		got = append(got, arrival{})
		mu.Unlock()
		wg.Add(1)
		go func(i int) {
			defer wg.Done()
			data, err := io.ReadAll(st)
			mu.Lock()
			got[i] = arrival{data, err, time.Now()}
			mu.Unlock()
		}(i)
	}
	wg.Wait()
	return got, ended
}

// checkSequence fails unless the streams hold the messages 1 to n of a sequence, framed.
func checkSequence(t *testing.T, got []arrival, n int) {
	t.Helper()
	if len(got) < n {
		t.Fatalf("%d streams, want %d", len(got), n)
	}
	for k := 1; k <= n; k++ {
		msg := sequenceMessage(k, n)
		if a := got[k-1]; a.err != nil || string(a.data) != string(lengthPrefixed(msg, len(msg))) {
			t.Fatalf("stream %d: %v, %d bytes %.60q", k, a.err, len(a.data), a.data)
		}
	}
}

func startSequenceTest(t *testing.T, args ...string) (*logBuffer, *quicClient) {
	t.Helper()
	logs := captureLog(t)
	f := startTestQUIC(t, "127.0.0.1:0", append([]string{"-rate", "0", "-ah-every", "0", "-ping-every", "0"}, args...)...)
	c := f.dial(t, "")
	c.message(t)
	c.message(t)
	return logs, c
}

// Each group's streams arrive in the order the log tells, never their own, and each holds its
// own message of the sequence. The gap is long enough for a busy machine to read each stream
// before the next is written.
func TestQUICShuffle(t *testing.T) {
	logs, c := startSequenceTest(t, "-quic-fault", "shuffle", "-seq-count", "7", "-shuffle-group", "3",
		"-seq-gap", "150ms")
	got, err := c.readAll(t, 8)
	if err != nil {
		t.Fatal(err)
	}
	checkSequence(t, got, 7)
	if _, rows := decodeMessage(t, got[7].data[4:]); rows[0]["sym"] != afterSym {
		t.Fatalf("no ZZAFTER after the sequence: %v", rows)
	}
	logs.waitFor(t, "quic fault shuffle done")
	line := regexp.MustCompile(`quic shuffle messages (\d+)-(\d+) on streams \d+-\d+ written in the order ([\d,]+)`)
	groups := line.FindAllStringSubmatch(logs.String(), -1)
	if len(groups) != 3 {
		t.Fatalf("%d groups logged:\n%s", len(groups), logs)
	}
	for _, g := range groups {
		first, _ := strconv.Atoi(g[1])
		last, _ := strconv.Atoi(g[2])
		var own, byArrival []string
		for k := first; k <= last; k++ {
			own = append(own, strconv.Itoa(k))
		}
		byArrival = append(byArrival, own...)
		sort.SliceStable(byArrival, func(i, j int) bool {
			ki, _ := strconv.Atoi(byArrival[i])
			kj, _ := strconv.Atoi(byArrival[j])
			return got[ki-1].done.Before(got[kj-1].done)
		})
		if strings.Join(byArrival, ",") != g[3] {
			t.Errorf("messages %d-%d arrived in the order %v, the log says %s", first, last, byArrival, g[3])
		}
		if last > first && g[3] == strings.Join(own, ",") {
			t.Errorf("messages %d-%d were written in their own order", first, last)
		}
	}
}

// The sequence arrives whole, then the server's close, at least -close-delay after the last
// datagram that carried it.
func TestQUICCloseBurst(t *testing.T) {
	logs, c := startSequenceTest(t, "-quic-fault", "close-burst", "-seq-count", "10", "-burst-tail", "3",
		"-close-delay", "50ms")
	got, err := c.readAll(t, 11)
	var app *quicAppError
	if !errors.As(err, &app) || !app.Remote || app.ErrorCode != 0 || app.ErrorMessage != "server closing" {
		t.Fatalf("the connection ended with %v, want the server's close", err)
	}
	checkSequence(t, got, 10)
	logs.waitFor(t, `quic close sent code=0x0 reason="server closing" after 12 messages`)
	m := regexp.MustCompile(`quic close-burst sent 10 messages, the last 3 back to back; closing (\S+) after the last datagram`).
		FindStringSubmatch(logs.String())
	if m == nil {
		t.Fatalf("no close-burst line:\n%s", logs)
	}
	if d, err := time.ParseDuration(m[1]); err != nil || d < 50*time.Millisecond {
		t.Fatalf("closed %s after the last datagram", m[1])
	}
}

// One update of 1.5 MB, then nothing.
func TestQUICBigUpdate(t *testing.T) {
	logs, c := startSequenceTest(t, "-quic-fault", "big-update")
	data, err := c.stream(t, 15*time.Second)
	want, rows := bigUpdate(bigUpdateBytes)
	if err != nil || string(data) != string(lengthPrefixed(want, len(want))) {
		t.Fatalf("got %d bytes, %v", len(data), err)
	}
	logs.waitFor(t, fmt.Sprintf("quic big-update sent bytes=%d rows=%d; its last datagram left ", bigUpdateBytes, rows))
	logs.waitFor(t, "quic fault big-update done")
	if data, err := c.stream(t, 300*time.Millisecond); !errors.Is(err, context.DeadlineExceeded) {
		t.Fatalf("a stream followed the big update: %d bytes, %v", len(data), err)
	}
}

// countingConn takes every datagram written and counts them.
type countingConn struct {
	net.PacketConn
	written int
}

func (c *countingConn) WriteTo(p []byte, _ net.Addr) (int, error) {
	c.written++
	return len(p), nil
}

// The socket drops the share of the datagrams to a watched address that the loss rate asks for,
// and keeps their record; other addresses lose nothing and have no record.
func TestFeedSocketLossAndRecord(t *testing.T) {
	watched := &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1), Port: 1}
	other := &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1), Port: 2}
	for _, loss := range []float64{0, 0.1, 0.5} {
		inner := &countingConn{}
		c := newFeedSocket(inner, loss, 3)
		c.watch(watched, true)
		for i := 0; i < 2000; i++ {
			c.WriteTo([]byte{1}, watched)
			c.WriteTo([]byte{1}, other)
		}
		dropped := 4000 - inner.written
		if want := loss * 2000; float64(dropped) < want*0.8 || float64(dropped) > want*1.2 {
			t.Errorf("loss %v: %d of the 2000 datagrams to the watched address dropped", loss, dropped)
		}
		if r, ok := c.sentTo(watched); !ok || int(r.datagrams) != 2000-dropped || r.last.IsZero() {
			t.Errorf("loss %v: record %+v %v after %d dropped", loss, r, ok, dropped)
		}
		if _, ok := c.sentTo(other); ok {
			t.Error("an address not watched has a record")
		}
		c.watch(watched, false)
		if _, ok := c.sentTo(watched); ok {
			t.Error("the record outlived its watch")
		}
	}
}

// A feed that loses a fifth of its datagrams still delivers every message, in stream order.
func TestQUICLoss(t *testing.T) {
	logs := captureLog(t)
	f := startTestQUIC(t, "127.0.0.1:0", "-loss", "0.2", "-quic-fault", "shuffle", "-seq-count", "12",
		"-shuffle-group", "1", "-seq-gap", "2ms", "-rate", "0", "-ah-every", "0", "-ping-every", "0")
	c := f.dial(t, "")
	c.message(t)
	c.message(t)
	got, err := c.readAll(t, 12)
	if err != nil {
		t.Fatal(err)
	}
	checkSequence(t, got, 12)
	logs.waitFor(t, "quic fault shuffle done")
}
