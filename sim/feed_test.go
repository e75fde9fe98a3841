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

func (r *recordingSink) sendShared(msgs []*feedMsg) error {
	for _, m := range msgs {
		r.send(m.data)
	}
	return nil
}

func (r *recordingSink) skipped(int) {}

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
	_ = runFeed(ctx, newFeedHub(m, st), sink)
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
	_ = runFeed(ctx, newFeedHub(m, streamSettings{batch: 1, markerEvery: 20 * time.Millisecond}), sink)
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

// Every connection that streams is given the same messages, made once: after a later
// connection's snapshot and after-hours list, its messages are a run of the earlier one's,
// the very same bytes rather than copies.
func TestConnectionsShareMessages(t *testing.T) {
	hub := newFeedHub(NewMarket(100, 1), streamSettings{rate: 1000, batch: 2, pace: 10 * time.Millisecond,
		markerEvery: 15 * time.Millisecond})
	first, later := &recordingSink{}, &recordingSink{}
	ctx, cancel := context.WithTimeout(context.Background(), 400*time.Millisecond)
	defer cancel()
	done := make(chan struct{})
	go func() {
		defer close(done)
		_ = runFeed(ctx, hub, first)
	}()
	time.Sleep(100 * time.Millisecond)
	_ = runFeed(ctx, hub, later)
	<-done

	shared := later.msgs[2:]
	if len(shared) < 50 {
		t.Fatalf("the later connection got %d messages", len(shared))
	}
	at := -1
	for i, m := range first.msgs {
		if &m[0] == &shared[0][0] {
			at = i
			break
		}
	}
	if at < 2 {
		t.Fatal("the later connection's first message is not one of the earlier connection's")
	}
	for j, m := range shared {
		if at+j < len(first.msgs) && &first.msgs[at+j][0] != &m[0] {
			t.Fatalf("message %d differs: %.80s, want %.80s", j, m, first.msgs[at+j])
		}
	}
}

// stallingSink holds its first shared messages until released.
type stallingSink struct {
	recordingSink
	release chan struct{}
	stalled bool
	skips   int
}

func (s *stallingSink) sendShared(msgs []*feedMsg) error {
	if !s.stalled {
		s.stalled = true
		<-s.release
	}
	return s.recordingSink.sendShared(msgs)
}

func (s *stallingSink) skipped(n int) { s.skips += n }

// A connection that stops taking messages does not hold the others back; once it is too far
// behind it drops its queue, and when it takes messages again it goes on with the newest.
func TestStalledConnectionSkipsAhead(t *testing.T) {
	const rate, stall = 1000, 400 * time.Millisecond
	hub := newFeedHub(NewMarket(100, 1), streamSettings{rate: rate, batch: 1, pace: 10 * time.Millisecond})
	hub.maxBehind = 100 * time.Millisecond
	fast, slow := &recordingSink{}, &stallingSink{release: make(chan struct{})}
	ctx, cancel := context.WithTimeout(context.Background(), 2*stall)
	defer cancel()
	done := make(chan struct{})
	go func() {
		defer close(done)
		_ = runFeed(ctx, hub, slow)
	}()
	start := time.Now()
	time.AfterFunc(stall, func() { close(slow.release) })
	_ = runFeed(ctx, hub, fast)
	elapsed := time.Since(start)
	<-done

	if got, want := len(fast.msgs)-2, rate*elapsed.Seconds()/2; float64(got) < want {
		t.Errorf("the other connection got %d updates in %v, want at least %.0f", got, elapsed, want)
	}
	if slow.skips == 0 {
		t.Fatal("the stalled connection skipped nothing")
	}
	// It was stuck on one tick's updates (about 10); after the stall it got more than those.
	if got := len(slow.msgs) - 2; float64(got) <= 2*rate*hub.st.pace.Seconds() {
		t.Errorf("the stalled connection got only %d updates after the stall", got)
	}
	// What it skipped was never sent to it: it was sent no more than the other connection.
	if len(slow.msgs) > len(fast.msgs) {
		t.Errorf("the stalled connection got %d messages, the other %d", len(slow.msgs), len(fast.msgs))
	}
}
