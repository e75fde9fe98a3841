package main

import (
	"context"
	"errors"
	"testing"
	"time"
)

// Each hostile fault against a client that accepts the streams in number order and reads each
// with a reader of its own: what the fault's streams hold, its log line, then ZZAFTER.
func TestQUICHostileFaults(t *testing.T) {
	cases := []struct {
		args    []string
		streams int // the fault's, ZZAFTER not counted
		log     string
		check   func(t *testing.T, got []arrival)
	}{
		// More streams than the client's credit of 100: each reset stream gives its credit back.
		{[]string{"-quic-fault", "reset-empty", "-reset-count", "150"}, 150, "quic reset-empty reset 150 streams",
			func(t *testing.T, got []arrival) {
				for i, a := range got {
					var reset *quicStreamError
					if !errors.As(a.err, &reset) || reset.ErrorCode != 0 || len(a.data) != 0 {
						t.Fatalf("stream %d: %d bytes, %v; want a reset before any byte", i+1, len(a.data), a.err)
					}
				}
			}},
		{[]string{"-quic-fault", "big-burst", "-burst-count", "120", "-burst-bytes", "20000"}, 120,
			"quic big-burst sent 120 updates of 20000 bytes",
			func(t *testing.T, got []arrival) {
				for k := 1; k <= 120; k++ {
					a := got[k-1]
					if a.err != nil || len(a.data) != 20004 {
						t.Fatalf("message %d: %d bytes, %v", k, len(a.data), a.err)
					}
					kind, rows := decodeMessage(t, a.data[4:])
					if kind != "update" || len(rows) != 1 || rows[0]["sym"] != burstSym(k) || num(rows[0]["last"]) != float64(k) {
						t.Fatalf("message %d: %q %v", k, kind, rows)
					}
					checkRowFields(t, rows[0])
				}
			}},
		// The sequence comes whole on the later streams before the held stream gets ZZLATE.
		{[]string{"-quic-fault", "empty-stream", "-seq-count", "5", "-empty-hold", "300ms"}, 6,
			"quic empty-stream late ZZLATE update written on stream",
			func(t *testing.T, got []arrival) {
				late := probeUpdate(lateSym)
				if a := got[0]; a.err != nil || string(a.data) != string(lengthPrefixed(late, len(late))) {
					t.Fatalf("held stream: %v, %.60q", a.err, a.data)
				}
				checkSequence(t, got[1:], 5)
				if held := got[0].done; held.Sub(got[5].done) < 250*time.Millisecond {
					t.Fatalf("the held stream ended %v after the sequence", held.Sub(got[5].done))
				}
			}},
		// Capped at 90 streams; the last one's data comes about 0.9 s before the first's.
		{[]string{"-quic-fault", "far-ahead", "-seq-count", "95", "-seq-gap", "10ms"}, 90,
			"quic far-ahead messages 1-90 on streams",
			func(t *testing.T, got []arrival) {
				checkSequence(t, got, 90)
				if ahead := got[0].done.Sub(got[89].done); ahead < 89*10*time.Millisecond/2 {
					t.Fatalf("the last stream came only %v before the first", ahead)
				}
			}},
	}
	for _, c := range cases {
		t.Run(c.args[1], func(t *testing.T) {
			logs, cl := startSequenceTest(t, c.args...)
			got, err := cl.readAll(t, c.streams+1)
			if err != nil {
				t.Fatal(err)
			}
			c.check(t, got[:c.streams])
			after := got[c.streams]
			if after.err != nil || len(after.data) < 4 {
				t.Fatalf("no ZZAFTER after the fault: %v", after.err)
			}
			if _, rows := decodeMessage(t, after.data[4:]); rows[0]["sym"] != afterSym {
				t.Fatalf("got %v after the fault, want ZZAFTER", rows)
			}
			logs.waitFor(t, c.log)
			logs.waitFor(t, "quic fault "+c.args[1]+" done")
		})
	}
}

// A client that gives the held stream up (STOP_SENDING) makes the late write fail, as expected:
// the fault goes on to ZZAFTER.
func TestQUICEmptyStreamGivenUp(t *testing.T) {
	logs, c := startSequenceTest(t, "-quic-fault", "empty-stream", "-seq-count", "3", "-empty-hold", "300ms")
	ctx, cancel := context.WithTimeout(context.Background(), 15*time.Second)
	defer cancel()
	held, err := c.conn.AcceptUniStream(ctx)
	if err != nil {
		t.Fatal(err)
	}
	held.CancelRead(7)
	got, err := c.readAll(t, 4)
	if err != nil {
		t.Fatal(err)
	}
	checkSequence(t, got, 3)
	if _, rows := decodeMessage(t, got[3].data[4:]); rows[0]["sym"] != afterSym {
		t.Fatalf("got %v after the fault, want ZZAFTER", rows)
	}
	logs.waitFor(t, "stopped by the client (code 0x7) before its late update")
	logs.waitFor(t, "quic fault empty-stream done")
}
