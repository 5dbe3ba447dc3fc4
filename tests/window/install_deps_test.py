#!/usr/bin/env python3
"""scripts/install-deps with stand-ins for the package tools on PATH (dpkg-query, apt-get,
sudo): nothing to do when every package is there, the missing ones installed, and a package
lock that stays held ends the wait with one line that says what to do."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
SCRIPT = os.path.join(ROOT, "scripts", "install-deps")

DPKG_QUERY = """#!/bin/sh
# The last argument is the package; those listed in FAKE_MISSING are not installed.
for p; do :; done
case " $FAKE_MISSING " in *" $p "*) exit 1 ;; esac
printf 'install ok installed'
"""

APT_GET = """#!/bin/sh
echo "$*" >> "$FAKE_LOG"
if [ -n "$FAKE_LOCKED" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
exit 0
"""

SUDO = """#!/bin/sh
exec "$@"
"""


class InstallDeps(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        bin_dir = os.path.join(self.dir.name, "bin")
        os.mkdir(bin_dir)
        for name, text in (("dpkg-query", DPKG_QUERY), ("apt-get", APT_GET), ("sudo", SUDO)):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        self.log = os.path.join(self.dir.name, "apt.log")
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""), FAKE_LOG=self.log,
                        FAKE_MISSING="", FAKE_LOCKED="", TUNARIUM_APT_LOCK_WAIT="0")

    def tearDown(self):
        self.dir.cleanup()

    def run_script(self, **env):
        return subprocess.run(["bash", SCRIPT], env=dict(self.env, **env), capture_output=True, text=True, timeout=120)

    def apt_calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def test_nothing_to_install_runs_no_package_tool(self):
        result = self.run_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.apt_calls(), [])
        self.assertEqual(result.stdout + result.stderr, "")

    def test_the_missing_packages_are_installed(self):
        result = self.run_script(FAKE_MISSING="fonts-wqy-microhei xvfb")
        self.assertEqual(result.returncode, 0, result.stderr)
        calls = self.apt_calls()
        self.assertEqual(len(calls), 2, calls)
        self.assertIn("update", calls[0])
        self.assertTrue(calls[1].endswith("install -y --no-install-recommends xvfb fonts-wqy-microhei"), calls[1])

    def test_a_lock_held_to_the_end_of_the_wait_says_what_to_do(self):
        result = self.run_script(FAKE_MISSING="fonts-wqy-microhei", FAKE_LOCKED="1")
        self.assertNotIn(result.returncode, (0, 100), result.stderr)
        last = result.stderr.strip().splitlines()[-1]
        self.assertTrue(last.startswith("install-deps: another program still holds the package lock"), last)
        self.assertIn("run scripts/install-deps again", last)
        # The wait ended at the lists' update: nothing was installed.
        self.assertEqual(len(self.apt_calls()), 1)


if __name__ == "__main__":
    unittest.main()
