package main

import (
	"context"
	"errors"
	"fmt"
	"strconv"
	"time"
)

// errCloseAfter ends a connection's stream once it has sent its -close-after messages.
var errCloseAfter = errors.New("message limit reached")

// errServerClosed ends a connection's stream when a fault has closed the connection.
var errServerClosed = errors.New("the server closed the connection")

// errClientGone ends a connection's stream when the client has closed it.
var errClientGone = errors.New("client closed the connection")

// streamSettings shape the regular stream, the same for every connection.
type streamSettings struct {
	rate      float64       // update messages per second; 0 = none
	batch     int           // rows per update: 1 to batch
	ahEvery   time.Duration // after-hours list period; 0 = only the first
	pingEvery time.Duration // ping period; 0 = never
	// pace: 0 sends each update on its own tick (1/rate apart); otherwise, every pace, all the
	// updates that the rate owes since the stream began go out back to back. Either way a
	// late tick is made up for, so the rate holds.
	pace        time.Duration
	markerEvery time.Duration // period of the lag marker row; 0 = never
}

// feedSink is one connection's side of the stream.
type feedSink interface {
	// send delivers one message of the connection's own (its snapshot, its after-hours list, a
	// fault's) in the connection's usual framing; errCloseAfter after the last one.
	send(msg []byte) error
	// sendShared delivers messages of the shared stream, in order, as send does; the same
	// messages go to every connection that streams.
	sendShared(msgs []*feedMsg) error
	// skipped reports that the connection fell too far behind and n messages were dropped.
	skipped(n int)
	// fault performs the connection's one-off fault, if any; it runs after the snapshot and the
	// first after-hours list.
	fault() error
}

// ticker returns a ticker's channel for a period, or a nil channel (never ready) for 0.
func ticker(period time.Duration) (<-chan time.Time, func()) {
	if period <= 0 {
		return nil, func() {}
	}
	t := time.NewTicker(period)
	return t.C, t.Stop
}

// runFeed sends one connection's stream: the snapshot and the after-hours list taken as it
// joins the shared stream, the fault, then the shared stream's updates, after-hours lists,
// pings and marker rows (what came meanwhile waits in the connection's queue), until the sink
// fails or ctx ends.
func runFeed(ctx context.Context, hub *feedHub, sink feedSink) error {
	sub, snapshot, afterHours := hub.join()
	defer hub.leave(sub)
	if err := sink.send(snapshot); err != nil {
		return err
	}
	if err := sink.send(afterHours); err != nil {
		return err
	}
	if err := sink.fault(); err != nil {
		return err
	}
	for {
		select {
		case <-ctx.Done():
			return ctx.Err()
		case <-sub.ready:
		}
		b, skipped := sub.next()
		if skipped > 0 {
			sink.skipped(skipped)
		}
		if b == nil {
			continue
		}
		if err := sink.sendShared(b.msgs); err != nil {
			return err
		}
	}
}

// burst sends updates back to back for a while, as fast as the sink takes them; returns how many.
func burst(ctx context.Context, m *Market, batch int, d time.Duration, sink feedSink) (int, error) {
	deadline := time.Now().Add(d)
	n := 0
	for time.Now().Before(deadline) {
		if ctx.Err() != nil {
			return n, ctx.Err()
		}
		msg := m.UpdateMessage(batch)
		if msg == nil {
			break
		}
		if err := sink.send(msg); err != nil {
			return n, err
		}
		n++
	}
	return n, nil
}

// PingMessage is the feed's keep-alive message.
func PingMessage() []byte { return []byte(`{"type":"ping"}`) }

// The symbols of the probe rows that tests look for around a fault, and of the lag marker.
const (
	faultSym  = "ZZFAULT"
	afterSym  = "ZZAFTER"
	markerSym = "ZZMARK"
)

// markerUpdate is the lag marker: an "update" whose row shows when it was sent as its last
// price and its high of day, the wall clock's seconds modulo 10,000 to the millisecond
// (never 0, so the row stays listed). Its volume puts it first in the volume view.
func markerUpdate(now time.Time) []byte {
	ms := now.UnixMilli() % 10000000
	if ms == 0 {
		ms = 1
	}
	sent := strconv.FormatFloat(float64(ms)/1000, 'f', 3, 64)
	return []byte(`{"type":"update","symbols":[{"sym":"` + markerSym + `","name":"Lag Marker","last":` + sent +
		`,"vol":999000000000,"hod":` + sent + `,"hodc":0,"dvol":1,"tc":1,"vpm":1}]}`)
}

// probeUpdate is an "update" with one complete, fixed row for sym.
func probeUpdate(sym string) []byte {
	return []byte(`{"type":"update","symbols":[{"sym":"` + sym + `","name":"Probe Row Corp.","last":10.5,"chg":1.25,` +
		`"vol":12300,"rvol":1.1,"float":1000000,"gap":0.5,"hod":10.75,"hodc":1,"dvol":129150,` +
		`"mcap":10500000,"sector":"Technology","tc":42,"vpm":200}]}`)
}

// smallProbeUpdate is a ZZFAULT "update" with only the required fields: it fits a control frame.
func smallProbeUpdate() []byte {
	return []byte(`{"type":"update","symbols":[{"sym":"ZZFAULT","last":1.5,"vol":100,"hod":1.5,"hodc":0,"dvol":150,"tc":1,"vpm":1}]}`)
}

// paddedProbe is a ZZFAULT "update" followed by spaces up to exactly size bytes.
func paddedProbe(size int) []byte {
	b := make([]byte, size)
	n := copy(b, probeUpdate(faultSym))
	for i := n; i < size; i++ {
		b[i] = ' '
	}
	return b
}

// pricedProbe is probeUpdate for sym with a whole last price, which is also its high of day.
func pricedProbe(sym string, price int) []byte {
	p := strconv.Itoa(price)
	return []byte(`{"type":"update","symbols":[{"sym":"` + sym + `","name":"Probe Row Corp.","last":` + p + `,"chg":1.25,` +
		`"vol":12300,"rvol":1.1,"float":1000000,"gap":0.5,"hod":` + p + `,"hodc":1,"dvol":` + strconv.Itoa(12300*price) +
		`,"mcap":10500000,"sector":"Technology","tc":42,"vpm":200}]}`)
}

// paddedPricedProbe is pricedProbe followed by spaces up to exactly size bytes (size must hold
// the update).
func paddedPricedProbe(sym string, price, size int) []byte {
	b := make([]byte, size)
	n := copy(b, pricedProbe(sym, price))
	for i := n; i < size; i++ {
		b[i] = ' '
	}
	return b
}

// bigUpdate is an "update" of exactly size bytes: as many rows ZZBIG00001, ZZBIG00002, ... as
// fit, then the ZZFAULT probe row, then spaces. It gives the number of rows.
func bigUpdate(size int) ([]byte, int) {
	head, tail := `{"type":"update","symbols":[`, string(probeUpdate(faultSym)[len(`{"type":"update","symbols":[`):])
	b := make([]byte, 0, size)
	b = append(b, head...)
	rows := 0
	for {
		row := fmt.Sprintf(`{"sym":"ZZBIG%05d","last":%d.25,"vol":%d,"hod":%d.5,"hodc":1,"dvol":%d,"tc":3,"vpm":2},`,
			rows+1, rows%500+1, 1000+rows, rows%500+1, 2000+rows)
		if len(b)+len(row)+len(tail) > size {
			break
		}
		b = append(b, row...)
		rows++
	}
	b = append(b, tail...)
	for len(b) < size {
		b = append(b, ' ')
	}
	return b, rows + 1
}

// controlCharsUpdate is a ZZFAULT "update" whose texts hold terminal control characters:
// ESC sequences, BEL, a C1 CSI and DEL.
func controlCharsUpdate() []byte {
	name := "Evil\x1b[2J\x1b]0;pwned\x07Corp\u009b31m\x7f"
	var b []byte
	b = append(b, `{"type":"update","symbols":[{"sym":"ZZFAULT","name":`...)
	b = appendString(b, name)
	b = append(b, `,"last":2.5,"vol":500,"hod":2.5,"hodc":0,"dvol":1250,"sector":`...)
	b = appendString(b, "Tech\x1b[31mnology\x1b[0m")
	b = append(b, `,"tc":3,"vpm":7}]}`...)
	return b
}
