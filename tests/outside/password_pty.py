#!/usr/bin/env python3
"""Types the password of an encrypted archive at the main program's prompt through ztcmd and a
pseudo-terminal, as a user would: the echo must be off while it is typed, the typed text and the
markers must not show, and the echo must be on again afterwards.

Usage: password_pty.py ZTCMD ARCHIVE OUTDIR PASSWORD [WRONG]
With WRONG, that is typed first; the program must say so and ask again after "y".
Exit code 0 when every check passed (and ztcmd ended with 0); otherwise a message on stderr.
"""
import sys

import pexpect


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def main():
    ztcmd, archive, outdir, password = sys.argv[1:5]
    wrong = sys.argv[5] if len(sys.argv) > 5 else None
    child = pexpect.spawn(ztcmd, ["extract", archive, "/", "-od", outdir], timeout=60)
    child.expect_exact("Please input password:")
    if not child.waitnoecho(timeout=20):
        fail("the echo was not switched off for the password")
    if wrong is not None:
        child.sendline(wrong)
        child.expect_exact("Password wrong! Do you want to try again?(y/n): ")
        if wrong.encode() in child.before:
            fail("the wrong password was echoed: %r" % child.before)
        if not child.getecho():
            fail("the echo stayed off for the question after the password")
        child.sendline("y")
        child.expect_exact("Please input password:")
        if not child.waitnoecho(timeout=20):
            fail("the echo was not switched off for the second password")
    child.sendline(password)
    child.expect(pexpect.EOF)
    seen = child.before
    if b"<E" in seen:
        fail("a marker reached the terminal: %r" % seen)
    if password.encode() in seen:
        fail("the password was echoed: %r" % seen)
    if b"100%" not in seen:
        fail("no extraction progress after the password: %r" % seen)
    child.close()
    if child.exitstatus != 0:
        fail("exit status %r, output %r" % (child.exitstatus, seen))
    return 0


if __name__ == "__main__":
    sys.exit(main())
