"""The Debian package: lintian accepts it, it holds what a user expects, its program runs.

Standard library only. CTest passes the package's path (TICKDECK_DEB), the version text
(TICKDECK_VERSION), the project version (TICKDECK_PROJECT_VERSION) and the default host of
the build (TICKDECK_DEFAULT_HOST).
"""

import gzip
import os
import re
import subprocess
import tempfile
import unittest

DEB = os.environ["TICKDECK_DEB"]
VERSION = os.environ["TICKDECK_VERSION"]
PROJECT_VERSION = os.environ["TICKDECK_PROJECT_VERSION"]
HOST = os.environ["TICKDECK_DEFAULT_HOST"]


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=240)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(DEB):
            raise AssertionError(f"{DEB} is missing: build it with scripts/package")
        cls.unpacked = tempfile.TemporaryDirectory(prefix="tickdeck-deb-")
        subprocess.run(["dpkg-deb", "-x", DEB, cls.unpacked.name], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.unpacked.cleanup()

    def path(self, inside):
        return os.path.join(self.unpacked.name, inside.lstrip("/"))

    def field(self, name):
        r = run("dpkg-deb", "-f", DEB, name)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip()

    def test_lintian_finds_no_error(self):
        r = run("lintian", "--fail-on", "error", DEB)
        errors = [line for line in r.stdout.splitlines() if line.startswith("E: ")]
        self.assertEqual(errors, [], r.stdout)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "tickdeck")
        self.assertEqual(self.field("Version"), PROJECT_VERSION)
        self.assertTrue(self.field("Description").startswith("full-screen terminal scanner"))
        # Depends comes from the libraries the program links, each with a version bound.
        depends = [d.strip() for d in self.field("Depends").split(",")]
        names = {d.split(" ")[0] for d in depends}
        # Debian 13 renamed the libraries whose interface took a 64-bit time_t ("t64").
        for lib in ("libc6", "libssl3", "libgnutls30", "libstdc++6"):
            self.assertTrue({lib, lib + "t64"} & names, depends)
        self.assertTrue(any(n.startswith("libngtcp2") for n in names), depends)
        self.assertTrue(all(re.fullmatch(r"\S+ \(>= \S+\)", d) for d in depends), depends)

    def test_file_list(self):
        r = run("dpkg-deb", "-c", DEB)
        self.assertEqual(r.returncode, 0, r.stderr)
        entries = {}
        for line in r.stdout.splitlines():
            fields = line.split()
            entries[fields[-1]] = (fields[0], fields[1])
        for inside, mode in (("./usr/bin/tickdeck", "-rwxr-xr-x"),
                             ("./usr/share/man/man1/tickdeck.1.gz", "-rw-r--r--"),
                             ("./usr/share/doc/tickdeck/copyright", "-rw-r--r--"),
                             ("./usr/share/doc/tickdeck/changelog.gz", "-rw-r--r--"),
                             ("./usr/share/doc/tickdeck/protocol.md.gz", "-rw-r--r--")):
            self.assertIn(inside, entries, r.stdout)
            self.assertEqual(entries[inside], (mode, "root/root"), inside)
        self.assertTrue(all(path.startswith("./usr/") or path == "./" for path in entries), r.stdout)

    def test_program_prints_its_version(self):
        r = run(self.path("/usr/bin/tickdeck"), "--version")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, f"tickdeck {VERSION}\n", ""))

    def test_manual_page_names_the_version_and_default_endpoints(self):
        with gzip.open(self.path("/usr/share/man/man1/tickdeck.1.gz"), "rt") as f:
            page = f.read()
        self.assertRegex(page, rf'(?m)^\.TH TICKDECK 1 "[0-9-]+" "tickdeck {re.escape(PROJECT_VERSION)}"')
        for expected in (rf"wss://{HOST}/api/ws/scanner", rf"quic://{HOST}:4433"):
            self.assertIn(expected, page)
        for section in ("SYNOPSIS", "OPTIONS", "KEYS", "EXIT STATUS", "ENVIRONMENT"):
            self.assertRegex(page, rf"(?m)^\.SH {section}$")
        for name in ("SSL_CERT_FILE", "SSL_CERT_DIR"):
            self.assertIn(name, page)
        for option in ("url", "max\\-rows", "protocol", "quic\\-url", "api\\-key"):
            self.assertIn(f"\\-\\-{option}", page)
        self.assertNotRegex(page, r"@[A-Z_0-9]+@", "a setting was left unfilled")

    def test_copyright_file_carries_the_licence(self):
        with open(self.path("/usr/share/doc/tickdeck/copyright"), encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"), text)
        self.assertIn("\nCopyright: 2026 the tickdeck authors\nLicense: Expat\n", text)
        self.assertIn("\n .\n THE SOFTWARE IS PROVIDED \"AS IS\"", text)


if __name__ == "__main__":
    unittest.main()
