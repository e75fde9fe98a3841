package main

import (
	"fmt"
	"math/rand"
	"strconv"
)

// A sequence is n messages whose order of application shows in the rows they leave behind.
// Message k (1 to n) carries the rows ZZSEQ<k> to ZZSEQ<n>, each with last price k; message 1
// is a snapshot, the others are updates. Applied once each in order, they leave exactly the
// rows ZZSEQ<j> with last price j. A message applied after a later one (or again), or not at
// all, leaves some ZZSEQ<j> with another price; a snapshot applied after an update wipes the
// update's rows.
const maxSeqCount = 999

// seqSym is the symbol of row j of a sequence: ZZSEQ001 to ZZSEQ999.
func seqSym(j int) string { return fmt.Sprintf("ZZSEQ%03d", j) }

// sequenceMessage is message k of a sequence of n.
func sequenceMessage(k, n int) []byte {
	kind := "update"
	if k == 1 {
		kind = "snapshot"
	}
	b := make([]byte, 0, 32+(n-k+1)*88)
	b = append(b, `{"type":"`+kind+`","symbols":[`...)
	price := strconv.Itoa(k)
	for j := k; j <= n; j++ {
		if j > k {
			b = append(b, ',')
		}
		b = append(b, `{"sym":"`+seqSym(j)+`","last":`+price+`,"vol":1000,"hod":`+price+
			`,"hodc":0,"dvol":1000,"tc":1,"vpm":1}`...)
	}
	return append(b, "]}"...)
}

// seqPlan tells a connection how to play its sequence: a permutation of the writes of each
// group, chosen from the seed so that a test can replay a case.
type seqPlan struct {
	rng *rand.Rand
}

func newSeqPlan(seed int64) *seqPlan { return &seqPlan{rng: rand.New(rand.NewSource(seed))} }

// order is the order in which to write a group of size streams (indexes 0 to size-1); never
// the identity when size is 2 or more, so that every group is written out of order.
func (p *seqPlan) order(size int) []int {
	for {
		perm := p.rng.Perm(size)
		for i, v := range perm {
			if i != v {
				return perm
			}
		}
		if size < 2 {
			return perm
		}
	}
}
