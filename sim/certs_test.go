package main

import (
	"crypto/tls"
	"crypto/x509"
	"encoding/pem"
	"os"
	"path/filepath"
	"testing"
)

func loadCert(t *testing.T, path string) *x509.Certificate {
	t.Helper()
	data, err := os.ReadFile(path)
	if err != nil {
		t.Fatal(err)
	}
	block, _ := pem.Decode(data)
	if block == nil {
		t.Fatalf("%s holds no PEM block", path)
	}
	c, err := x509.ParseCertificate(block.Bytes)
	if err != nil {
		t.Fatal(err)
	}
	return c
}

func TestTestCertificates(t *testing.T) {
	dir := t.TempDir()
	if err := writeTestCerts(filepath.Join(dir, "new")); err != nil {
		t.Fatal(err)
	}
	dir = filepath.Join(dir, "new")
	roots := x509.NewCertPool()
	roots.AddCert(loadCert(t, filepath.Join(dir, "ca.pem")))
	cases := []struct {
		file, name string
		ok         bool
	}{
		{"server.pem", "localhost", true},
		{"server.pem", "127.0.0.1", true},
		{"server.pem", "::1", true},
		{"server.pem", "wrong.example", false},
		{"wrong.pem", "wrong.example", true},
		{"wrong.pem", "localhost", false},
		{"wrong.pem", "127.0.0.1", false},
		{"expired.pem", "localhost", false},
	}
	for _, c := range cases {
		cert := loadCert(t, filepath.Join(dir, c.file))
		_, err := cert.Verify(x509.VerifyOptions{DNSName: c.name, Roots: roots})
		if (err == nil) != c.ok {
			t.Errorf("%s for %s: %v, want ok=%v", c.file, c.name, err, c.ok)
		}
	}
	for _, pair := range [][2]string{{"server.pem", "server-key.pem"}, {"wrong.pem", "wrong-key.pem"}, {"expired.pem", "expired-key.pem"}} {
		if _, err := tls.LoadX509KeyPair(filepath.Join(dir, pair[0]), filepath.Join(dir, pair[1])); err != nil {
			t.Errorf("%s does not match %s: %v", pair[1], pair[0], err)
		}
		if fi, err := os.Stat(filepath.Join(dir, pair[1])); err != nil || fi.Mode().Perm() != 0o600 {
			t.Errorf("%s: mode %v, %v", pair[1], fi.Mode(), err)
		}
	}
}
