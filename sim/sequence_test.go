package main

import (
	"math/rand"
	"reflect"
	"sort"
	"testing"
)

// applySequence applies the messages of a sequence of n in the given order (1-based numbers)
// as a client applies messages, and gives the last price of every row left.
func applySequence(t *testing.T, order []int, n int) map[string]float64 {
	t.Helper()
	rows := map[string]float64{}
	for _, k := range order {
		kind, msgRows := decodeMessage(t, sequenceMessage(k, n))
		if want := map[bool]string{true: "snapshot", false: "update"}[k == 1]; kind != want {
			t.Fatalf("message %d is a %q, want a %q", k, kind, want)
		}
		if kind == "snapshot" {
			rows = map[string]float64{}
		}
		for _, row := range msgRows {
			checkRowFields(t, row)
			rows[row["sym"].(string)] = num(row["last"])
		}
	}
	return rows
}

// inOrder is the state that the messages 1 to n leave, applied once each in order.
func inOrder(n int) map[string]float64 {
	rows := map[string]float64{}
	for j := 1; j <= n; j++ {
		rows[seqSym(j)] = float64(j)
	}
	return rows
}

// The rows a sequence leaves show whether its messages were applied once each in order: any
// other order, a message applied twice or a message lost leaves other rows.
func TestSequenceRowsShowTheOrder(t *testing.T) {
	rng := rand.New(rand.NewSource(1))
	for _, n := range []int{1, 2, 3, 7, 20} {
		order := make([]int, n)
		for i := range order {
			order[i] = i + 1
		}
		if got := applySequence(t, order, n); !reflect.DeepEqual(got, inOrder(n)) {
			t.Fatalf("n=%d in order: %v", n, got)
		}
		for round := 0; round < 30 && n > 1; round++ {
			var wrong []int
			switch round % 3 {
			case 0: // another order
				wrong = append([]int(nil), order...)
				for reflect.DeepEqual(wrong, order) {
					rng.Shuffle(n, func(i, j int) { wrong[i], wrong[j] = wrong[j], wrong[i] })
				}
			case 1: // a message again, later
				k := 1 + rng.Intn(n-1)
				wrong = append(append([]int(nil), order...), k)
			case 2: // a message lost
				k := rng.Intn(n)
				wrong = append(append([]int(nil), order[:k]...), order[k+1:]...)
			}
			if got := applySequence(t, wrong, n); reflect.DeepEqual(got, inOrder(n)) {
				t.Fatalf("n=%d: the order %v leaves the rows of the right order", n, wrong)
			}
		}
	}
	if seqSym(7) != "ZZSEQ007" || seqSym(maxSeqCount) != "ZZSEQ999" {
		t.Fatalf("symbols %s %s", seqSym(7), seqSym(maxSeqCount))
	}
}

// A shuffle writes every group out of its own order, the same way for the same seed.
func TestShuffleOrders(t *testing.T) {
	a, b := newSeqPlan(5), newSeqPlan(5)
	for _, size := range []int{1, 2, 2, 3, 4, 8, 4, 2} {
		got := a.order(size)
		if !reflect.DeepEqual(got, b.order(size)) {
			t.Fatal("the same seed gave another order")
		}
		sorted := append([]int(nil), got...)
		sort.Ints(sorted)
		identity := true
		for i, v := range sorted {
			identity = identity && got[i] == i
			if v != i {
				t.Fatalf("%v is not an order of %d streams", got, size)
			}
		}
		if identity && size > 1 {
			t.Fatalf("size %d written in its own order", size)
		}
	}
}

func TestBigUpdate(t *testing.T) {
	msg, rows := bigUpdate(bigUpdateBytes)
	if len(msg) != bigUpdateBytes {
		t.Fatalf("%d bytes", len(msg))
	}
	kind, decoded := decodeMessage(t, msg)
	if kind != "update" || len(decoded) != rows || rows < 10000 {
		t.Fatalf("%q with %d rows, %d told", kind, len(decoded), rows)
	}
	for _, row := range decoded[:rows-1] {
		checkRowFields(t, row)
	}
	if decoded[0]["sym"] != "ZZBIG00001" || decoded[rows-1]["sym"] != faultSym {
		t.Fatalf("rows from %v to %v", decoded[0]["sym"], decoded[rows-1]["sym"])
	}
}
