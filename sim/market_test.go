package main

import (
	"bytes"
	"encoding/json"
	"math"
	"strings"
	"testing"
	"time"
	"unicode/utf8"
)

// decodeMessage parses a feed message with numbers kept as written.
func decodeMessage(t *testing.T, msg []byte) (string, []map[string]interface{}) {
	t.Helper()
	var env struct {
		Type    string                   `json:"type"`
		Symbols []map[string]interface{} `json:"symbols"`
	}
	dec := json.NewDecoder(bytes.NewReader(msg))
	dec.UseNumber()
	if err := dec.Decode(&env); err != nil {
		t.Fatalf("message is not valid JSON: %v: %.200s", err, msg)
	}
	if !utf8.Valid(msg) {
		t.Fatalf("message is not valid UTF-8: %.200s", msg)
	}
	return env.Type, env.Symbols
}

func isInt(v interface{}) bool {
	n, ok := v.(json.Number)
	if !ok {
		return false
	}
	_, err := n.Int64()
	return err == nil
}

func isNumber(v interface{}) bool {
	_, ok := v.(json.Number)
	return ok
}

func num(v interface{}) float64 {
	f, _ := v.(json.Number).Float64()
	return f
}

func isTicker(s string) bool {
	if len(s) < 1 || len(s) > 5 {
		return false
	}
	for _, c := range s {
		if c < 'A' || c > 'Z' {
			return false
		}
	}
	return true
}

// checkSymbolRow fails when a row breaks the record's rules: required fields present with the
// right kind, optional ones of the right kind, missing or null.
func checkSymbolRow(t *testing.T, row map[string]interface{}) {
	t.Helper()
	if sym, _ := row["sym"].(string); !isTicker(sym) {
		t.Fatalf("bad sym in %v", row)
	}
	checkRowFields(t, row)
}

// checkRowFields is checkSymbolRow for any symbol, such as the probe rows'.
func checkRowFields(t *testing.T, row map[string]interface{}) {
	t.Helper()
	sym, _ := row["sym"].(string)
	for _, k := range []string{"vol", "tc", "vpm", "hodc"} {
		if !isInt(row[k]) {
			t.Fatalf("%s: %s is not an integer: %v", sym, k, row[k])
		}
	}
	for _, k := range []string{"last", "hod", "dvol"} {
		if !isNumber(row[k]) {
			t.Fatalf("%s: %s is not a number: %v", sym, k, row[k])
		}
	}
	if num(row["last"]) <= 0 || num(row["hod"]) < num(row["last"]) || num(row["hodc"]) < 0 {
		t.Fatalf("%s: implausible prices %v", sym, row)
	}
	for k, check := range map[string]func(interface{}) bool{
		"name": func(v interface{}) bool { _, ok := v.(string); return ok }, "chg": isNumber, "rvol": isNumber,
		"float": isInt, "gap": isNumber, "mcap": isNumber,
		"sector": func(v interface{}) bool { _, ok := v.(string); return ok },
	} {
		if v, ok := row[k]; ok && v != nil && !check(v) {
			t.Fatalf("%s: optional %s has the wrong kind: %v", sym, k, v)
		}
	}
}

func TestSnapshotIsABelievableMarket(t *testing.T) {
	m := NewMarket(3000, 42)
	kind, rows := decodeMessage(t, m.SnapshotMessage())
	if kind != "snapshot" || len(rows) != 3000 {
		t.Fatalf("got %q with %d rows", kind, len(rows))
	}
	syms := map[string]bool{}
	sectors := map[string]bool{}
	lengths := map[int]int{}
	sparse, foreign := 0, 0
	for _, row := range rows {
		checkSymbolRow(t, row)
		sym := row["sym"].(string)
		if syms[sym] {
			t.Fatalf("duplicate sym %s", sym)
		}
		syms[sym] = true
		lengths[len(sym)]++
		if s, ok := row["sector"].(string); ok {
			sectors[s] = true
		}
		full := true
		for _, k := range []string{"name", "chg", "rvol", "float", "gap", "mcap", "sector"} {
			if v, ok := row[k]; !ok || v == nil {
				full = false
			}
		}
		if !full {
			sparse++
		}
		if name, ok := row["name"].(string); ok && strings.IndexFunc(name, func(r rune) bool { return r > 0x7f }) >= 0 {
			foreign++
		}
	}
	if sparse < 150 || sparse > 500 {
		t.Errorf("%d of 3000 rows lack optional fields, want about a tenth", sparse)
	}
	if foreign < 5 {
		t.Errorf("only %d names with letters outside ASCII", foreign)
	}
	if len(sectors) < 10 || len(sectors) > 14 {
		t.Errorf("%d sectors, want about a dozen", len(sectors))
	}
	long := false
	for s := range sectors {
		long = long || len(s) > 12
	}
	if !long {
		t.Errorf("no sector longer than 12 characters: %v", sectors)
	}
	for l := 1; l <= 5; l++ {
		if lengths[l] == 0 {
			t.Errorf("no ticker of %d letters", l)
		}
	}
}

func TestSameSeedSameMessages(t *testing.T) {
	clock := func() time.Time { return time.Unix(1700000000, 0) }
	a := newMarketWithClock(500, 9, clock)
	b := newMarketWithClock(500, 9, clock)
	c := newMarketWithClock(500, 10, clock)
	if !bytes.Equal(a.SnapshotMessage(), b.SnapshotMessage()) {
		t.Fatal("same seed, different snapshots")
	}
	if bytes.Equal(a.SnapshotMessage(), c.SnapshotMessage()) {
		t.Fatal("different seeds, same snapshot")
	}
	for i := 0; i < 50; i++ {
		if !bytes.Equal(a.UpdateMessage(3), b.UpdateMessage(3)) || !bytes.Equal(a.AfterHoursMessage(), b.AfterHoursMessage()) {
			t.Fatalf("same seed, different stream at message %d", i)
		}
	}
}

func TestUpdatesMoveTheMarket(t *testing.T) {
	now := time.Unix(1700000000, 0)
	m := newMarketWithClock(40, 5, func() time.Time { return now })
	_, rows := decodeMessage(t, m.SnapshotMessage())
	last := map[string]map[string]interface{}{}
	for _, r := range rows {
		last[r["sym"].(string)] = r
	}
	sizes := map[int]bool{}
	newHighs := 0
	for i := 0; i < 3000; i++ {
		now = now.Add(200 * time.Millisecond)
		kind, rows := decodeMessage(t, m.UpdateMessage(4))
		if kind != "update" || len(rows) < 1 || len(rows) > 4 {
			t.Fatalf("got %q with %d rows", kind, len(rows))
		}
		sizes[len(rows)] = true
		seen := map[string]bool{}
		for _, r := range rows {
			checkSymbolRow(t, r)
			sym := r["sym"].(string)
			if seen[sym] {
				t.Fatalf("symbol %s twice in one update", sym)
			}
			seen[sym] = true
			before := last[sym]
			if num(r["vol"]) <= num(before["vol"]) || num(r["tc"]) <= num(before["tc"]) || num(r["dvol"]) <= num(before["dvol"]) {
				t.Fatalf("%s: volume did not grow: %v -> %v", sym, before, r)
			}
			broke := num(r["last"]) > num(before["hod"])
			wantCount := num(before["hodc"])
			if broke {
				wantCount++
				newHighs++
			}
			if num(r["hodc"]) != wantCount || (broke && num(r["hod"]) != num(r["last"])) ||
				(!broke && num(r["hod"]) != num(before["hod"])) {
				t.Fatalf("%s: high of day wrong: %v -> %v", sym, before, r)
			}
			last[sym] = r
		}
	}
	if len(sizes) != 4 {
		t.Errorf("update sizes seen: %v, want 1 to 4", sizes)
	}
	if newHighs == 0 {
		t.Error("no symbol ever broke its high of day")
	}
}

func TestAfterHoursList(t *testing.T) {
	m := NewMarket(300, 11)
	for i := 0; i < 20; i++ {
		kind, rows := decodeMessage(t, m.AfterHoursMessage())
		if kind != "afterhours" || len(rows) < 20 || len(rows) > 40 {
			t.Fatalf("got %q with %d rows", kind, len(rows))
		}
		prev := math.Inf(1)
		for _, r := range rows {
			if !isTicker(r["sym"].(string)) || !isInt(r["vol"]) {
				t.Fatalf("bad row %v", r)
			}
			for _, k := range []string{"last", "prev", "chg", "dvol"} {
				if !isNumber(r[k]) {
					t.Fatalf("%s missing or not a number in %v", k, r)
				}
			}
			if c := num(r["chg"]); c > prev {
				t.Fatalf("list not ordered by change: %v after %v", c, prev)
			} else {
				prev = c
			}
		}
	}
	if _, rows := decodeMessage(t, NewMarket(5, 1).AfterHoursMessage()); len(rows) != 5 {
		t.Errorf("a market of 5 symbols has %d after-hours movers", len(rows))
	}
	if kind, rows := decodeMessage(t, NewMarket(0, 1).AfterHoursMessage()); kind != "afterhours" || len(rows) != 0 {
		t.Errorf("an empty market gives %q with %d rows", kind, len(rows))
	}
	if NewMarket(0, 1).UpdateMessage(3) != nil {
		t.Error("an empty market sends updates")
	}
}

func TestProbeMessages(t *testing.T) {
	cases := []struct {
		name   string
		msg    []byte
		sym    string
		maxLen int
	}{
		{"after", probeUpdate(afterSym), afterSym, 0},
		{"fault", probeUpdate(faultSym), faultSym, 0},
		{"small", smallProbeUpdate(), faultSym, 125},
		{"padded", paddedProbe(5000), faultSym, 5000},
		{"control", controlCharsUpdate(), faultSym, 0},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			kind, rows := decodeMessage(t, c.msg)
			if kind != "update" || len(rows) != 1 || rows[0]["sym"] != c.sym {
				t.Fatalf("got %q %v", kind, rows)
			}
			if c.maxLen > 0 && len(c.msg) > c.maxLen {
				t.Fatalf("%d bytes, limit %d", len(c.msg), c.maxLen)
			}
		})
	}
	if p := paddedProbe(2000001); len(p) != 2000001 || p[len(p)-1] != ' ' {
		t.Fatal("padding does not reach the size")
	}
	_, rows := decodeMessage(t, controlCharsUpdate())
	if name := rows[0]["name"].(string); !strings.Contains(name, "\x1b[2J") || !strings.Contains(name, "\u009b") {
		t.Fatalf("control characters lost: %q", name)
	}
}
