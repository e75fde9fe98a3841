package main

import (
	"context"
	"encoding/json"
	"sync"
	"testing"
	"time"
)

// recordingSink keeps every message it is given, with the time it came.
type recordingSink struct {
	mu    sync.Mutex
	msgs  [][]byte
	times []time.Time
}

func (r *recordingSink) send(msg []byte) error {
	r.mu.Lock()
	defer r.mu.Unlock()
	r.msgs = append(r.msgs, msg)
	r.times = append(r.times, time.Now())
	return nil
}

func (r *recordingSink) fault() error { return nil }

func TestMarkerUpdate(t *testing.T) {
	cases := []struct {
		ms   int64
		last string
	}{
		{1_700_000_003_456, "3.456"}, // the wall clock's seconds modulo 10,000
		{1_700_001_234_567, "1234.567"},
		{1_700_000_000_000, "0.001"}, // never 0, which would take the row off every list
	}
	for _, c := range cases {
		msg := markerUpdate(time.UnixMilli(c.ms))
		typ, rows := decodeMessage(t, msg)
		if typ != "update" || len(rows) != 1 {
			t.Fatalf("%s: want one update row", msg)
		}
		row := rows[0]
		if row["sym"] != markerSym || row["last"] != json.Number(c.last) || row["hod"] != json.Number(c.last) {
			t.Errorf("%d ms: %s, want last and hod %s", c.ms, msg, c.last)
		}
		for _, key := range []string{"vol", "hodc", "dvol", "tc", "vpm"} {
			if !isInt(row[key]) {
				t.Errorf("%s: %s is not an integer", msg, key)
			}
		}
	}
}

// With -pace, the updates owed by the rate go out together on each tick, and never more than
// the rate allows.
func TestPacedUpdates(t *testing.T) {
	const rate, pace, run = 1000, 50 * time.Millisecond, 400 * time.Millisecond
	m := NewMarket(100, 1)
	sink := &recordingSink{}
	ctx, cancel := context.WithTimeout(context.Background(), run)
	defer cancel()
	st := streamSettings{rate: rate, batch: 1, pace: pace}
	start := time.Now()
	_ = runFeed(ctx, m, st, sink)
	elapsed := time.Since(start)

	sink.mu.Lock()
	defer sink.mu.Unlock()
	updates := sink.msgs[2:] // after the snapshot and the first after-hours list
	if max := int(rate*elapsed.Seconds()) + 1; len(updates) > max || float64(len(updates)) < rate*pace.Seconds() {
		t.Fatalf("%d updates in %v, want from %v to %d", len(updates), elapsed, rate*pace.Seconds(), max)
	}
	// The largest group sent within a millisecond holds at least a tick's worth.
	group, largest := 1, 1
	for i := 3; i < len(sink.times); i++ {
		if sink.times[i].Sub(sink.times[i-1]) < time.Millisecond {
			group++
		} else {
			group = 1
		}
		if group > largest {
			largest = group
		}
	}
	if float64(largest) < rate*pace.Seconds()/2 {
		t.Errorf("largest group of updates %d, want about %v", largest, rate*pace.Seconds())
	}
}

func TestMarkerRows(t *testing.T) {
	m := NewMarket(10, 1)
	sink := &recordingSink{}
	ctx, cancel := context.WithTimeout(context.Background(), 300*time.Millisecond)
	defer cancel()
	_ = runFeed(ctx, m, streamSettings{batch: 1, markerEvery: 20 * time.Millisecond}, sink)
	sink.mu.Lock()
	defer sink.mu.Unlock()
	markers := 0
	for _, msg := range sink.msgs[2:] {
		if _, rows := decodeMessage(t, msg); len(rows) == 1 && rows[0]["sym"] == markerSym {
			markers++
		}
	}
	if markers < 2 || markers != len(sink.msgs)-2 {
		t.Errorf("%d markers among %d messages after the first two", markers, len(sink.msgs))
	}
}
