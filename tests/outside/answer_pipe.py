#!/usr/bin/env python3
"""Runs ztcmd with a pipe as its standard input and answers its questions on it, as a script
that writes into ztcmd's input would: each answer goes into the pipe only once its question is
on the output. A file can be moved right before one answer, as a user puts a missing volume back
before saying to look again.

Usage: answer_pipe.py [--move-before N SRC DST] QUESTION ANSWER [QUESTION ANSWER ...] -- ZTCMD ARGS...
Each QUESTION is waited for (exact text, after the previous one) and ANSWER written after it;
with --move-before, SRC is renamed to DST right before the N-th answer (from 1). The pipe is
closed after the last answer. What ztcmd printed goes to standard output; the exit code is
ztcmd's, or 99 when a question never came.
"""
import os
import select
import subprocess
import sys
import time

WAIT_SECONDS = 120


def read_until(child, seen, start, question):
    """Reads the output until `question` appears after `start`; the output so far and the end
    of the question, or None when the output ended or the wait ran out first."""
    wanted = question.encode()
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        at = seen.find(wanted, start)
        if at >= 0:
            return seen, at + len(wanted)
        left = deadline - time.monotonic()
        if left <= 0:
            return seen, None
        ready, _, _ = select.select([child.stdout], [], [], left)
        if not ready:
            continue
        chunk = os.read(child.stdout.fileno(), 65536)
        if not chunk:
            return seen, None
        seen += chunk


def main():
    args = sys.argv[1:]
    move = None
    if args[:1] == ["--move-before"]:
        move = (int(args[1]), args[2], args[3])
        args = args[4:]
    split = args.index("--")
    pairs = args[:split]
    command = args[split + 1:]
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    seen = b""
    start = 0
    for number, (question, answer) in enumerate(zip(pairs[0::2], pairs[1::2]), start=1):
        seen, start = read_until(child, seen, start, question)
        if start is None:
            child.kill()
            child.wait()
            sys.stdout.write(seen.decode("utf-8", "replace"))
            sys.stderr.write("never asked: %r\n" % question)
            return 99
        if move is not None and move[0] == number:
            os.rename(move[1], move[2])
        try:
            child.stdin.write((answer + "\n").encode())
            child.stdin.flush()
        except BrokenPipeError:
            break
    child.stdin.close()
    seen += child.stdout.read()
    child.wait()
    sys.stdout.write(seen.decode("utf-8", "replace"))
    return child.returncode if child.returncode >= 0 else 128 - child.returncode


if __name__ == "__main__":
    sys.exit(main())
