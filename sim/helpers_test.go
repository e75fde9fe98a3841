package main

import (
	"bytes"
	"io"
	"os"
	"strings"
	"sync"
	"testing"
	"time"
)

// logBuffer collects the simulator's log lines during a test.
type logBuffer struct {
	mu sync.Mutex
	b  bytes.Buffer
}

func (l *logBuffer) Write(p []byte) (int, error) {
	l.mu.Lock()
	defer l.mu.Unlock()
	return l.b.Write(p)
}

func (l *logBuffer) String() string {
	l.mu.Lock()
	defer l.mu.Unlock()
	return l.b.String()
}

// waitFor waits (generously) until the log holds text.
func (l *logBuffer) waitFor(t *testing.T, text string) {
	t.Helper()
	deadline := time.Now().Add(15 * time.Second)
	for !strings.Contains(l.String(), text) {
		if time.Now().After(deadline) {
			t.Fatalf("log never showed %q:\n%s", text, l.String())
		}
		time.Sleep(20 * time.Millisecond)
	}
}

func captureLog(t *testing.T) *logBuffer {
	lb := &logBuffer{}
	var out io.Writer = lb
	if testing.Verbose() {
		out = io.MultiWriter(lb, os.Stderr)
	}
	logger.SetOutput(out)
	t.Cleanup(func() { logger.SetOutput(os.Stderr) })
	return lb
}

// testConfig parses flags as the command line would, with a small market by default.
func testConfig(t *testing.T, args ...string) *config {
	t.Helper()
	cfg, err := parseArgs(append([]string{"-symbols", "200", "-seed", "7"}, args...), io.Discard)
	if err != nil {
		t.Fatal(err)
	}
	return cfg
}
