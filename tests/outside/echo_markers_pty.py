#!/usr/bin/env python3
"""Drives ztcmd through a pseudo-terminal with the fake back end (fake_backend.py) and checks the
echo markers: the prompt shows, the echo is off while the password is typed (the typed text is
not shown), the markers never reach the terminal, and the echo is back on afterwards, also when
the front end is interrupted while the echo is off.

Usage: echo_markers_pty.py ZTCMD FAKE_BACKEND
Exit code 0 when every check passed; otherwise a message on stderr.
"""
import os
import sys

import pexpect


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def main():
    ztcmd, fake = sys.argv[1], sys.argv[2]
    env = dict(os.environ, VELMORABINDER_PROGRAM=fake)

    child = pexpect.spawn(ztcmd, ["password"], env=env, timeout=20)
    child.expect_exact("Password:")
    if not child.waitnoecho(timeout=10):
        fail("the echo was not switched off for the password")
    child.sendline("s3cret")
    child.expect_exact("got s3cret")
    seen = child.before + child.after
    child.expect(pexpect.EOF)
    seen += child.before
    if b"<E" in seen:
        fail("a marker reached the terminal: %r" % seen)
    if seen.count(b"s3cret") != 1:
        fail("the password was echoed: %r" % seen)
    child.close()
    if child.exitstatus != 0:
        fail("exit status %r" % child.exitstatus)

    # Interrupted while the echo is off: the terminal must get its echo back.
    child = pexpect.spawn(ztcmd, ["hold"], env=env, timeout=20)
    child.expect_exact("waiting")
    if not child.waitnoecho(timeout=10):
        fail("the echo was not switched off by the hold scene")
    child.kill(2)  # SIGINT to the front end alone
    child.expect(pexpect.EOF)
    if not child.getecho():
        fail("the echo stayed off after SIGINT")
    child.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
