#!/usr/bin/env python3
"""Runs ztcmd on a pseudo-terminal, as a user at a terminal would, and answers its questions.

Usage: answer_pty.py QUESTION ANSWER [QUESTION ANSWER ...] -- ZTCMD ARGS...
Each QUESTION is waited for (exact text) and ANSWER typed after it. What ztcmd printed goes to
standard output; the exit code is ztcmd's, or 99 when a question never came.
"""
import sys

import pexpect


def main():
    split = sys.argv.index("--")
    pairs = sys.argv[1:split]
    command = sys.argv[split + 1:]
    child = pexpect.spawn(command[0], command[1:], timeout=120)
    seen = b""
    for question, answer in zip(pairs[0::2], pairs[1::2]):
        try:
            child.expect_exact(question)
        except (pexpect.EOF, pexpect.TIMEOUT):
            sys.stdout.write((seen + (child.before or b"")).decode("utf-8", "replace"))
            sys.stderr.write("never asked: %r\n" % question)
            return 99
        seen += child.before + child.after
        child.sendline(answer)
    child.expect(pexpect.EOF)
    seen += child.before
    child.close()
    sys.stdout.write(seen.decode("utf-8", "replace"))
    return child.exitstatus if child.exitstatus is not None else 128 + (child.signalstatus or 0)


if __name__ == "__main__":
    sys.exit(main())
