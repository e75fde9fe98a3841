package main

import (
	"math"
	"math/rand"
	"sort"
	"strconv"
	"sync"
	"time"
)

// The sectors the market draws from, weighted towards the large ones.
var sectors = []struct {
	name   string
	weight int
}{
	{"Technology", 18}, {"Healthcare", 16}, {"Financial Services", 12}, {"Energy", 7},
	{"Consumer Cyclical", 10}, {"Industrials", 10}, {"Utilities", 4}, {"Real Estate", 5},
	{"Communication Services", 5}, {"Basic Materials", 5}, {"Consumer Defensive", 5},
	{"Transportation", 3},
}

// Words that make company names sound like their sector.
var sectorWords = map[string][]string{
	"Technology":             {"Semiconductor", "Software", "Systems", "Networks", "Micro", "Data", "Robotics"},
	"Healthcare":             {"Therapeutics", "Biosciences", "Pharma", "Medical", "Genomics", "Health"},
	"Financial Services":     {"Bancorp", "Financial", "Capital", "Trust", "Insurance", "Payments"},
	"Energy":                 {"Energy", "Petroleum", "Resources", "Drilling", "Midstream"},
	"Consumer Cyclical":      {"Brands", "Apparel", "Motors", "Leisure", "Retail", "Homebuilders"},
	"Industrials":            {"Industries", "Aerospace", "Machinery", "Engineering", "Controls"},
	"Utilities":              {"Power", "Electric", "Water", "Gas & Light"},
	"Real Estate":            {"Realty", "Properties", "REIT", "Land"},
	"Communication Services": {"Media", "Telecom", "Broadcasting", "Interactive"},
	"Basic Materials":        {"Mining", "Chemicals", "Steel", "Materials", "Gold"},
	"Consumer Defensive":     {"Foods", "Beverages", "Grocers", "Household Products"},
	"Transportation":         {"Logistics", "Airlines", "Freight", "Shipping", "Rail"},
}

var namePrefixes = []string{
	"Apex", "Arbor", "Atlas", "Beacon", "Birch", "Blue Harbor", "Boreal", "Cascade", "Cedar",
	"Clearwater", "Cobalt", "Copper Ridge", "Crescent", "Crown", "Delta", "Eagle Rock", "Ember",
	"Evergreen", "Falcon", "Frontier", "Galena", "Granite", "Harbor", "Helix", "Horizon", "Iron Bay",
	"Juniper", "Keystone", "Lakeshore", "Liberty", "Lumen", "Maple", "Meridian", "Mesa", "Nimbus",
	"Northgate", "Oakmont", "Orion", "Pacific Crest", "Paragon", "Pinnacle", "Polaris", "Prairie",
	"Quarry", "Redwood", "Ridgeline", "Riverbend", "Sable", "Sentinel", "Sierra", "Silverline",
	"Summit", "Sunstone", "Tidewater", "Trident", "Union Point", "Vanguard", "Vertex", "Westbrook",
	"Willow", "Zenith",
}

var nameSuffixes = []string{"Inc.", "Corp.", "Holdings", "Group", "Ltd.", "plc", "Co.", "Inc."}

// Names with letters outside ASCII (accents, ligature-like letters, Greek, wide CJK characters),
// so that the client's upper-casing and width handling see real text.
var foreignNames = []struct{ name, sector string }{
	{"Société Générale Holdings", "Financial Services"},
	{"Müller Straße AG", "Industrials"},
	{"Ørsted Power", "Utilities"},
	{"Ångström Instruments AB", "Technology"},
	{"Çelik Yapı Sanayi", "Basic Materials"},
	{"Łódź Textile Works", "Consumer Cyclical"},
	{"Zürich Präzision AG", "Industrials"},
	{"São Paulo Agrícola SA", "Consumer Defensive"},
	{"Nordström Fastigheter", "Real Estate"},
	{"Kōbe Precision Tools", "Industrials"},
	{"Kaede 楓 Robotics", "Technology"},
	{"Hanami 花見 Foods", "Consumer Defensive"},
	{"Þórsmörk Geothermal hf.", "Utilities"},
	{"Ελληνική Ναυτιλία", "Transportation"},
	{"Crème Brûlée Bakeries", "Consumer Defensive"},
	{"Straßburg Médias", "Communication Services"},
}

// The optional fields of a symbol row, in wire order.
const (
	optName = iota
	optChg
	optRvol
	optFloat
	optGap
	optMcap
	optSector
	optCount
)

// How an optional field appears in a row.
type fieldState uint8

const (
	fieldPresent fieldState = iota
	fieldMissing            // the key is left out
	fieldNull               // the key holds null
)

// The length of the simulated regular session, in minutes.
const sessionMinutes = 390

// stock is one symbol's state for the day.
type stock struct {
	sym, name, sector string
	opt               [optCount]fieldState
	prev              float64 // previous close
	last, hod         float64
	hodc              uint32
	vol, tc, vpm      int64
	dvol              float64
	avgVol            float64 // average daily volume
	activity          float64 // how much busier than usual it trades today
	float             int64
	shares            float64 // shares outstanding
	gap               float64 // opening gap in percent
	sigma             float64 // typical relative move per update
	touched           time.Time
}

// ahMover is one symbol in the after-hours list.
type ahMover struct {
	s    *stock
	prev float64
	last float64
	vol  int64
}

// Market is the state of every symbol, shared by all connections; safe for concurrent use.
type Market struct {
	mu      sync.Mutex
	rng     *rand.Rand
	stocks  []*stock
	hot     []*stock // the symbols in play today; updated more often
	ah      []*ahMover
	started time.Time
	now     func() time.Time
}

// The session is already this far along when the simulator starts.
const openingMinutes = 60

// NewMarket builds n symbols from the seed; the same seed gives the same symbols.
func NewMarket(n int, seed int64) *Market { return newMarketWithClock(n, seed, time.Now) }

// newMarketWithClock is NewMarket on a given clock; with a fixed clock the messages repeat exactly.
func newMarketWithClock(n int, seed int64, now func() time.Time) *Market {
	m := &Market{rng: rand.New(rand.NewSource(seed)), now: now}
	m.started = m.now()
	used := map[string]bool{}
	for i := 0; i < n; i++ {
		s := m.newStock(used)
		m.stocks = append(m.stocks, s)
		if s.activity >= 3 {
			m.hot = append(m.hot, s)
		}
	}
	// Spread the foreign names over the market rather than giving them to the first symbols.
	for i, f := range foreignNames {
		if len(m.stocks) == 0 {
			break
		}
		k := (i*7919 + m.rng.Intn(len(m.stocks))) % len(m.stocks)
		s := m.stocks[k]
		s.name, s.sector = f.name, f.sector
		s.opt[optName], s.opt[optSector] = fieldPresent, fieldPresent
	}
	m.refreshAfterHours()
	return m
}

func (m *Market) newTicker(used map[string]bool) string {
	lengths := []int{1, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5}
	for {
		l := lengths[m.rng.Intn(len(lengths))]
		b := make([]byte, l)
		for i := range b {
			b[i] = byte('A' + m.rng.Intn(26))
		}
		t := string(b)
		if !used[t] {
			used[t] = true
			return t
		}
	}
}

func (m *Market) pickSector() string {
	total := 0
	for _, s := range sectors {
		total += s.weight
	}
	r := m.rng.Intn(total)
	for _, s := range sectors {
		if r < s.weight {
			return s.name
		}
		r -= s.weight
	}
	return sectors[0].name
}

func (m *Market) companyName(sector string) string {
	words := sectorWords[sector]
	name := namePrefixes[m.rng.Intn(len(namePrefixes))]
	if m.rng.Intn(4) != 0 {
		name += " " + words[m.rng.Intn(len(words))]
	}
	return name + " " + nameSuffixes[m.rng.Intn(len(nameSuffixes))]
}

func (m *Market) lognormal(median, spread float64) float64 {
	return median * math.Exp(m.rng.NormFloat64()*spread)
}

func clamp(v, lo, hi float64) float64 {
	return math.Max(lo, math.Min(hi, v))
}

// roundPrice keeps a price on its tick: a cent from a dollar up, a hundredth of a cent below.
func roundPrice(p float64) float64 {
	if p >= 1 {
		return math.Max(1, math.Round(p*100)/100)
	}
	return math.Max(0.0001, math.Round(p*10000)/10000)
}

func (m *Market) newStock(used map[string]bool) *stock {
	s := &stock{sym: m.newTicker(used), sector: m.pickSector()}
	s.name = m.companyName(s.sector)
	// About one row in ten lacks some optional fields, either left out or null.
	if m.rng.Intn(10) == 0 {
		for i := range s.opt {
			if m.rng.Intn(2) == 0 {
				s.opt[i] = fieldMissing + fieldState(m.rng.Intn(2))
			}
		}
		s.opt[m.rng.Intn(optCount)] = fieldMissing + fieldState(m.rng.Intn(2))
	}
	s.activity = clamp(m.lognormal(1, 0.5), 0.2, 4)
	if m.rng.Intn(25) == 0 {
		s.activity = 3 + m.rng.Float64()*9 // in play today
	}
	s.prev = roundPrice(clamp(m.lognormal(25, 1.3), 0.05, 2500))
	s.gap = m.rng.NormFloat64() * 1.5
	if s.activity >= 3 {
		s.gap = 5 + m.rng.Float64()*35
		if m.rng.Intn(4) == 0 {
			s.gap = -s.gap // most in-play names gap up, some gap down
		}
	}
	open := roundPrice(s.prev * (1 + s.gap/100))
	s.sigma = 0.002 + m.rng.Float64()*0.004
	if s.prev < 1 {
		s.sigma *= 3
	}
	if s.activity >= 3 {
		s.sigma *= 2
	}
	s.last = roundPrice(open * math.Exp(m.rng.NormFloat64()*s.sigma*8))
	s.hod = roundPrice(math.Max(open, s.last) * (1 + m.rng.Float64()*0.02))
	if m.rng.Intn(5) == 0 {
		s.hod = math.Max(open, s.last)
		s.hodc = uint32(1 + m.rng.Intn(4))
		if s.activity >= 3 {
			s.hodc += uint32(m.rng.Intn(12))
		}
	}
	s.float = int64(clamp(m.lognormal(60e6, 1.2), 1e6, 8e9))
	s.shares = float64(s.float) * (1.05 + m.rng.Float64()*0.6)
	s.avgVol = clamp(float64(s.float)*0.01*m.lognormal(1, 0.8), 20e3, 120e6)
	expected := s.avgVol * openingMinutes / sessionMinutes
	s.vol = int64(expected*s.activity*(0.7+0.6*m.rng.Float64())/100)*100 + 100
	s.dvol = float64(s.vol) * (open + s.last) / 2
	s.tc = s.vol/int64(150+m.rng.Intn(300)) + 1
	s.vpm = s.vol / openingMinutes
	s.touched = m.started
	return s
}

// minutes is how long the simulated session has been open.
func (m *Market) minutes(now time.Time) float64 {
	return math.Min(sessionMinutes, openingMinutes+now.Sub(m.started).Minutes())
}

// advance moves one symbol on: a random step of the price, the volume traded since it last moved.
func (m *Market) advance(s *stock, now time.Time) {
	dt := clamp(now.Sub(s.touched).Seconds(), 0.05, 120)
	s.touched = now
	s.last = roundPrice(s.last * math.Exp(m.rng.NormFloat64()*s.sigma))
	if s.last > s.hod {
		s.hod = s.last
		s.hodc++
	}
	perSecond := s.avgVol / (sessionMinutes * 60) * s.activity
	dv := int64(perSecond*dt*(0.3+1.4*m.rng.Float64())/100)*100 + 100
	s.vol += dv
	s.dvol += float64(dv) * s.last
	s.tc += 1 + dv/int64(100+m.rng.Intn(400))
	// Volume per minute follows the recent rate over about a minute.
	rate := float64(dv) / dt * 60
	weight := 1 - math.Exp(-dt/60)
	s.vpm = int64(float64(s.vpm) + weight*(rate-float64(s.vpm)))
}

// appendString appends a JSON string: quotes, backslashes and control characters escaped, the rest as is.
func appendString(b []byte, s string) []byte {
	const hex = "0123456789abcdef"
	b = append(b, '"')
	for i := 0; i < len(s); i++ {
		c := s[i]
		switch {
		case c == '"' || c == '\\':
			b = append(b, '\\', c)
		case c < 0x20:
			b = append(b, '\\', 'u', '0', '0', hex[c>>4], hex[c&15])
		default:
			b = append(b, c)
		}
	}
	return append(b, '"')
}

func appendKey(b []byte, first bool, key string) []byte {
	if !first {
		b = append(b, ',')
	}
	b = append(b, '"')
	b = append(b, key...)
	return append(b, '"', ':')
}

func appendPrice(b []byte, p float64) []byte {
	if p < 1 {
		return strconv.AppendFloat(b, p, 'f', 4, 64)
	}
	return strconv.AppendFloat(b, p, 'f', 2, 64)
}

// appendOptional writes an optional field as its state says: the value, null or nothing.
func appendOptional(b []byte, st fieldState, key string, value func([]byte) []byte) []byte {
	switch st {
	case fieldMissing:
		return b
	case fieldNull:
		return append(appendKey(b, false, key), "null"...)
	}
	return value(appendKey(b, false, key))
}

// appendRow writes one symbol row object with the fields in their wire order.
func (m *Market) appendRow(b []byte, s *stock, now time.Time) []byte {
	minutes := m.minutes(now)
	b = append(b, '{')
	b = appendString(appendKey(b, true, "sym"), s.sym)
	b = appendOptional(b, s.opt[optName], "name", func(b []byte) []byte { return appendString(b, s.name) })
	b = appendPrice(appendKey(b, false, "last"), s.last)
	b = appendOptional(b, s.opt[optChg], "chg", func(b []byte) []byte {
		return strconv.AppendFloat(b, (s.last/s.prev-1)*100, 'f', 2, 64)
	})
	b = strconv.AppendInt(appendKey(b, false, "vol"), s.vol, 10)
	b = appendOptional(b, s.opt[optRvol], "rvol", func(b []byte) []byte {
		return strconv.AppendFloat(b, float64(s.vol)/(s.avgVol*minutes/sessionMinutes), 'f', 2, 64)
	})
	b = appendOptional(b, s.opt[optFloat], "float", func(b []byte) []byte { return strconv.AppendInt(b, s.float, 10) })
	b = appendOptional(b, s.opt[optGap], "gap", func(b []byte) []byte { return strconv.AppendFloat(b, s.gap, 'f', 2, 64) })
	b = appendPrice(appendKey(b, false, "hod"), s.hod)
	b = strconv.AppendUint(appendKey(b, false, "hodc"), uint64(s.hodc), 10)
	b = strconv.AppendFloat(appendKey(b, false, "dvol"), s.dvol, 'f', 0, 64)
	b = appendOptional(b, s.opt[optMcap], "mcap", func(b []byte) []byte {
		return strconv.AppendFloat(b, s.shares*s.last, 'f', 0, 64)
	})
	b = appendOptional(b, s.opt[optSector], "sector", func(b []byte) []byte { return appendString(b, s.sector) })
	b = strconv.AppendInt(appendKey(b, false, "tc"), s.tc, 10)
	b = strconv.AppendInt(appendKey(b, false, "vpm"), s.vpm, 10)
	return append(b, '}')
}

// SnapshotMessage is a "snapshot" message with every symbol.
func (m *Market) SnapshotMessage() []byte {
	m.mu.Lock()
	defer m.mu.Unlock()
	now := m.now()
	b := make([]byte, 0, 64+260*len(m.stocks))
	b = append(b, `{"type":"snapshot","symbols":[`...)
	for i, s := range m.stocks {
		if i > 0 {
			b = append(b, ',')
		}
		b = m.appendRow(b, s, now)
	}
	return append(b, "]}"...)
}

// UpdateMessage moves 1 to maxBatch distinct symbols on and returns their "update" message;
// nil when the market has no symbols.
func (m *Market) UpdateMessage(maxBatch int) []byte {
	m.mu.Lock()
	defer m.mu.Unlock()
	if len(m.stocks) == 0 {
		return nil
	}
	n := 1 + m.rng.Intn(maxBatch)
	if n > len(m.stocks) {
		n = len(m.stocks)
	}
	now := m.now()
	picked := make(map[*stock]bool, n)
	b := append(make([]byte, 0, 64+260*n), `{"type":"update","symbols":[`...)
	for len(picked) < n {
		var s *stock
		if len(m.hot) > 0 && m.rng.Intn(4) == 0 {
			s = m.hot[m.rng.Intn(len(m.hot))]
		} else {
			s = m.stocks[m.rng.Intn(len(m.stocks))]
		}
		if picked[s] {
			continue
		}
		if len(picked) > 0 {
			b = append(b, ',')
		}
		picked[s] = true
		m.advance(s, now)
		b = m.appendRow(b, s, now)
	}
	return append(b, "]}"...)
}

// refreshAfterHours keeps 20 to 40 movers: a few leave, a few join, the rest move on.
func (m *Market) refreshAfterHours() {
	if len(m.stocks) == 0 {
		m.ah = nil
		return
	}
	in := map[*stock]bool{}
	kept := m.ah[:0]
	for _, a := range m.ah {
		if m.rng.Intn(8) != 0 {
			kept = append(kept, a)
			in[a.s] = true
		}
	}
	m.ah = kept
	want := 20 + m.rng.Intn(21)
	if want > len(m.stocks) {
		want = len(m.stocks)
	}
	for len(m.ah) > want {
		delete(in, m.ah[len(m.ah)-1].s)
		m.ah = m.ah[:len(m.ah)-1]
	}
	for len(m.ah) < want {
		s := m.stocks[m.rng.Intn(len(m.stocks))]
		if in[s] {
			continue
		}
		in[s] = true
		move := m.rng.NormFloat64() * 5
		if m.rng.Intn(3) == 0 {
			move = 4 + m.rng.Float64()*25 // earnings after the close
		}
		vol := int64(s.avgVol*(0.005+0.05*m.rng.Float64())/100) * 100
		m.ah = append(m.ah, &ahMover{s: s, prev: s.last, last: roundPrice(s.last * (1 + move/100)), vol: vol})
	}
	for _, a := range m.ah {
		a.last = roundPrice(a.last * math.Exp(m.rng.NormFloat64()*0.004))
		a.vol += int64(a.s.avgVol*0.002*m.rng.Float64()/100)*100 + 100
	}
}

func (a *ahMover) chg() float64 { return (a.last/a.prev - 1) * 100 }

// AfterHoursMessage moves the after-hours list on and returns it as an "afterhours" message
// with 20 to 40 movers, biggest gain first.
func (m *Market) AfterHoursMessage() []byte {
	m.mu.Lock()
	defer m.mu.Unlock()
	m.refreshAfterHours()
	return m.appendAfterHours()
}

// currentAfterHoursMessage is the after-hours list as it stands, without moving it on: what a
// connection gets on top of its snapshot.
func (m *Market) currentAfterHoursMessage() []byte {
	m.mu.Lock()
	defer m.mu.Unlock()
	return m.appendAfterHours()
}

// appendAfterHours writes the list, biggest gain first; the caller holds m.mu.
func (m *Market) appendAfterHours() []byte {
	movers := append([]*ahMover(nil), m.ah...)
	sort.SliceStable(movers, func(i, j int) bool { return movers[i].chg() > movers[j].chg() })
	b := append(make([]byte, 0, 64+160*len(movers)), `{"type":"afterhours","symbols":[`...)
	for i, a := range movers {
		if i > 0 {
			b = append(b, ',')
		}
		b = append(b, '{')
		b = appendString(appendKey(b, true, "sym"), a.s.sym)
		if a.s.opt[optName] == fieldPresent {
			b = appendString(appendKey(b, false, "name"), a.s.name)
		}
		b = appendPrice(appendKey(b, false, "last"), a.last)
		b = appendPrice(appendKey(b, false, "prev"), a.prev)
		b = strconv.AppendFloat(appendKey(b, false, "chg"), a.chg(), 'f', 2, 64)
		b = strconv.AppendInt(appendKey(b, false, "vol"), a.vol, 10)
		b = strconv.AppendFloat(appendKey(b, false, "dvol"), float64(a.vol)*a.last, 'f', 0, 64)
		b = append(b, '}')
	}
	return append(b, "]}"...)
}
