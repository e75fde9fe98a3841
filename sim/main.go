// Command tickdeck-sim plays the scanner data service on loopback: a market of a few thousand
// symbols streamed over WebSocket and QUIC, with the fault scenarios that the end-to-end tests need.
package main

import (
	"crypto/tls"
	"errors"
	"flag"
	"fmt"
	"io"
	"log"
	"os"
	"os/signal"
	"strings"
	"syscall"
	"time"
	"unicode/utf8"
)

// logger writes one line per event to standard error.
var logger = log.New(os.Stderr, "", log.Ltime|log.Lmicroseconds)

func logf(format string, args ...interface{}) { logger.Printf(format, args...) }

// optionalString is a string flag that remembers whether it was given.
type optionalString struct {
	value string
	set   bool
}

func (o *optionalString) String() string { return o.value }
func (o *optionalString) Set(v string) error {
	o.value, o.set = v, true
	return nil
}

// config is the whole command line.
type config struct {
	wsAddr, quicAddr  string
	certFile, keyFile string
	apiKey            optionalString
	symbols           int
	seed              int64
	stream            streamSettings
	refuse            bool
	closeAfter        int
	closeReason       string
	fault             string
	burstFor          time.Duration
	quicReply         string
	quicFault         string
	certGenDir        string
	// The sequence faults (shuffle, close-burst) and the QUIC loss.
	seqCount     int
	seqGap       time.Duration
	shuffleGroup int
	burstTail    int
	closeDelay   time.Duration
	loss         float64
	// The hostile faults (reset-empty, big-burst, empty-stream).
	resetCount int
	burstCount int
	burstBytes int
	emptyHold  time.Duration
}

var wsFaults = []string{"garbage", "binary-json", "binary-all", "bad-utf8-binary", "ping-payload",
	"huge-message", "huge-frame", "burst", "control-chars", "close-burst", "update-close"}
var quicReplies = []string{"ok", "no-marker", "long4096", "long4097", "not-utf8", "bare-ok"}
var quicFaults = []string{"short3", "reset", "reset-flood", "len2000000", "len2000001", "len0", "silent", "control-chars",
	"shuffle", "close-burst", "big-update", "reset-empty", "big-burst", "empty-stream", "far-ahead"}

func oneOf(v string, allowed []string) bool {
	for _, a := range allowed {
		if v == a {
			return true
		}
	}
	return false
}

// parseArgs reads the command line; an error names the offending flag.
func parseArgs(args []string, stderr io.Writer) (*config, error) {
	c := &config{}
	fs := flag.NewFlagSet("tickdeck-sim", flag.ContinueOnError)
	fs.SetOutput(stderr)
	fs.StringVar(&c.wsAddr, "ws", "127.0.0.1:0", "WebSocket listen address (\"\" disables; port 0 = any free port; localhost = 127.0.0.1 and ::1)")
	fs.StringVar(&c.quicAddr, "quic", "", "QUIC listen address, e.g. 127.0.0.1:0, [::1]:0 or localhost:0 (\"\" disables; needs -cert/-key)")
	fs.StringVar(&c.certFile, "cert", "", "PEM certificate chain: serves wss and QUIC")
	fs.StringVar(&c.keyFile, "key", "", "PEM private key of -cert")
	fs.Var(&c.apiKey, "api-key", "expected API key (absent: any key is accepted)")
	fs.IntVar(&c.symbols, "symbols", 3000, "number of symbols")
	seed := fs.Int64("seed", 0, "random seed (default: time-based)")
	fs.Float64Var(&c.stream.rate, "rate", 40, "update messages per second (0 = none)")
	fs.IntVar(&c.stream.batch, "batch", 3, "largest number of rows per update")
	fs.DurationVar(&c.stream.ahEvery, "ah-every", 3*time.Second, "after-hours list period (0 = only after the snapshot)")
	fs.DurationVar(&c.stream.pingEvery, "ping-every", 5*time.Second, "ping message period (0 = never)")
	fs.DurationVar(&c.stream.pace, "pace", 0, "send the updates due every DUR back to back (0 = each on its own tick)")
	fs.DurationVar(&c.stream.markerEvery, "marker-every", 0, "period of the ZZMARK lag marker row (0 = never)")
	fs.BoolVar(&c.refuse, "refuse", false, "refuse every WebSocket upgrade with HTTP 403")
	fs.IntVar(&c.closeAfter, "close-after", 0, "close each connection after N messages (0 = never)")
	fs.StringVar(&c.closeReason, "close-reason", "server closing", "reason text of the -close-after close")
	fs.StringVar(&c.fault, "fault", "", "WebSocket fault once per connection: "+strings.Join(wsFaults, ", "))
	fs.DurationVar(&c.burstFor, "burst-for", 5*time.Second, "length of the burst fault")
	fs.StringVar(&c.quicReply, "quic-reply", "ok", "QUIC auth reply: "+strings.Join(quicReplies, ", "))
	fs.StringVar(&c.quicFault, "quic-fault", "", "QUIC fault once per connection: "+strings.Join(quicFaults, ", "))
	fs.StringVar(&c.certGenDir, "tls-cert-gen", "", "write a test CA and certificates into DIR, then exit")
	fs.IntVar(&c.seqCount, "seq-count", 20, "messages of the shuffle, close-burst, empty-stream and far-ahead faults (far-ahead: at most 90)")
	fs.DurationVar(&c.seqGap, "seq-gap", 5*time.Millisecond, "pause between two messages of those faults")
	fs.IntVar(&c.shuffleGroup, "shuffle-group", 4, "consecutive streams whose writes the shuffle fault permutes")
	fs.IntVar(&c.burstTail, "burst-tail", 3, "last messages of the close-burst fault, sent back to back")
	fs.DurationVar(&c.closeDelay, "close-delay", 2*time.Millisecond, "from the close-burst fault's last message to its close")
	fs.IntVar(&c.resetCount, "reset-count", 1000, "streams that the reset-empty fault opens and resets")
	fs.IntVar(&c.burstCount, "burst-count", 300, "updates that the big-burst fault writes at once")
	fs.IntVar(&c.burstBytes, "burst-bytes", 100000, "payload bytes of each big-burst update")
	fs.DurationVar(&c.emptyHold, "empty-hold", 3*time.Second, "how long the empty-stream fault keeps its first stream empty after its sequence")
	fs.Float64Var(&c.loss, "loss", 0, "QUIC: share of the datagrams dropped while a sequence, big-update or hostile fault writes (0 to 0.5)")
	if err := fs.Parse(args); err != nil {
		return nil, err
	}
	if fs.NArg() > 0 {
		return nil, fmt.Errorf("unexpected argument %q", fs.Arg(0))
	}
	seedSet := false
	fs.Visit(func(f *flag.Flag) { seedSet = seedSet || f.Name == "seed" })
	c.seed = *seed
	if !seedSet {
		c.seed = time.Now().UnixNano()
	}
	switch {
	case c.symbols < 0 || c.symbols > 1000000:
		return nil, errors.New("-symbols must be from 0 to 1000000")
	case !(c.stream.rate >= 0 && c.stream.rate <= 1e6):
		return nil, errors.New("-rate must be from 0 to 1000000")
	case c.stream.batch < 1:
		return nil, errors.New("-batch must be at least 1")
	case c.closeAfter < 0:
		return nil, errors.New("-close-after must not be negative")
	case len(c.closeReason) > 123 || !utf8.ValidString(c.closeReason):
		return nil, errors.New("-close-reason must be valid UTF-8 of at most 123 bytes (a close frame's limit)")
	case c.fault != "" && !oneOf(c.fault, wsFaults):
		return nil, fmt.Errorf("-fault %q is not one of: %s", c.fault, strings.Join(wsFaults, ", "))
	case !oneOf(c.quicReply, quicReplies):
		return nil, fmt.Errorf("-quic-reply %q is not one of: %s", c.quicReply, strings.Join(quicReplies, ", "))
	case c.quicFault != "" && !oneOf(c.quicFault, quicFaults):
		return nil, fmt.Errorf("-quic-fault %q is not one of: %s", c.quicFault, strings.Join(quicFaults, ", "))
	case (c.certFile == "") != (c.keyFile == ""):
		return nil, errors.New("-cert and -key go together")
	case c.quicAddr != "" && c.certFile == "":
		return nil, errors.New("-quic needs -cert and -key")
	case c.seqCount < 1 || c.seqCount > maxSeqCount:
		return nil, fmt.Errorf("-seq-count must be from 1 to %d", maxSeqCount)
	case c.shuffleGroup < 1 || c.shuffleGroup > maxShuffleGroup:
		return nil, fmt.Errorf("-shuffle-group must be from 1 to %d", maxShuffleGroup)
	case c.burstTail < 0:
		return nil, errors.New("-burst-tail must not be negative")
	case c.resetCount < 1 || c.resetCount > maxResetCount:
		return nil, fmt.Errorf("-reset-count must be from 1 to %d", maxResetCount)
	case c.burstCount < 1 || c.burstCount > maxBurstCount:
		return nil, fmt.Errorf("-burst-count must be from 1 to %d", maxBurstCount)
	case c.burstBytes < minBurstBytes || c.burstBytes > maxQUICPayload:
		return nil, fmt.Errorf("-burst-bytes must be from %d to %d", minBurstBytes, maxQUICPayload)
	case !(c.loss >= 0 && c.loss <= 0.5):
		return nil, errors.New("-loss must be from 0 to 0.5")
	case c.burstFor < 0 || c.stream.ahEvery < 0 || c.stream.pingEvery < 0 || c.stream.pace < 0 || c.stream.markerEvery < 0 ||
		c.seqGap < 0 || c.closeDelay < 0 || c.emptyHold < 0:
		return nil, errors.New("durations must not be negative")
	}
	return c, nil
}

func main() {
	cfg, err := parseArgs(os.Args[1:], os.Stderr)
	if errors.Is(err, flag.ErrHelp) {
		os.Exit(0)
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, "tickdeck-sim:", err)
		os.Exit(2)
	}
	if cfg.certGenDir != "" {
		if err := writeTestCerts(cfg.certGenDir); err != nil {
			fmt.Fprintln(os.Stderr, "tickdeck-sim:", err)
			os.Exit(1)
		}
		return
	}
	if err := run(cfg); err != nil {
		fmt.Fprintln(os.Stderr, "tickdeck-sim:", err)
		os.Exit(1)
	}
}

// servers are the listeners of one run.
type servers struct {
	ws   *wsServer
	quic *quicServer
}

// startServers builds the market and opens the listeners that the configuration asks for.
func startServers(cfg *config) (*servers, error) {
	var cert *tls.Certificate
	if cfg.certFile != "" {
		c, err := tls.LoadX509KeyPair(cfg.certFile, cfg.keyFile)
		if err != nil {
			return nil, fmt.Errorf("loading -cert/-key: %w", err)
		}
		cert = &c
	}
	market := NewMarket(cfg.symbols, cfg.seed)
	logf("market symbols=%d seed=%d", cfg.symbols, cfg.seed)
	// One stream for every connection of either transport.
	hub := newFeedHub(market, cfg.stream)
	s := &servers{}
	if cfg.wsAddr != "" {
		ws, err := startWS(cfg, hub, cert)
		if err != nil {
			return nil, err
		}
		s.ws = ws
	}
	if cfg.quicAddr != "" {
		qs, err := startQUIC(cfg, hub, cert)
		if err != nil {
			s.close()
			return nil, err
		}
		s.quic = qs
	}
	return s, nil
}

// readyLine names the actual addresses; a listener that is off shows "-".
func (s *servers) readyLine() string {
	ws, quic := "-", "-"
	if s.ws != nil {
		ws = s.ws.addr()
	}
	if s.quic != nil {
		quic = s.quic.addr()
	}
	return fmt.Sprintf("ready ws=%s quic=%s", ws, quic)
}

func (s *servers) close() {
	if s.ws != nil {
		s.ws.close()
	}
	if s.quic != nil {
		s.quic.close()
	}
}

// run serves until SIGTERM or SIGINT.
func run(cfg *config) error {
	signals := make(chan os.Signal, 1)
	signal.Notify(signals, syscall.SIGTERM, syscall.SIGINT)
	s, err := startServers(cfg)
	if err != nil {
		return err
	}
	// The one line on standard output (unbuffered): the harness reads the actual ports from it.
	fmt.Fprintln(os.Stdout, s.readyLine())
	sig := <-signals
	logf("shutting down on %v", sig)
	s.close()
	return nil
}
