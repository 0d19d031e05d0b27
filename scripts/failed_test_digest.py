#!/usr/bin/env python3
"""Prints, after a CTest run, what each failed test said of its failure: the assertion lines of a
GoogleTest test, else the last lines of its output. CTest prints a failed test's output where it
ended, among hundreds of others; this puts the why beside the list of failures at the end.

Usage: failed_test_digest.py LastTest.log"""
import re
import sys

MAX_LINES = 40
MAX_WIDTH = 400
TAIL = 15


def blocks(log):
    """(name, output lines, passed) per test of CTest's log."""
    for part in re.split(r"^\d+/\d+ Testing: ", log, flags=re.M)[1:]:
        name = part.split("\n", 1)[0].strip()
        output = part.split("\nOutput:\n", 1)[-1]
        output = output.split("<end of output>", 1)[0]
        lines = [line for line in output.split("\n") if not line.startswith("-" * 20)]
        # A skipped test is no failure: CTest gives it a reason to pass rather than "Test Passed."
        yield name, lines, "\nTest Passed." in part or "\nTest Pass Reason:" in part


def assertions(lines):
    """GoogleTest's failure reports (the "file:line: Failure" line and what follows it, up to the
    next test line or blank line) and a sweep's inputs judged false (the FALSE line and the
    problems indented under it)."""
    picked, inside = [], None
    for line in lines:
        if re.search(r": Failure$|^\[  FAILED  \]|ERROR: AddressSanitizer|runtime error:", line):
            inside = "gtest"
        elif re.search(r"^\s+\S+\s+FALSE\s", line):
            inside = "sweep"
        elif inside == "gtest" and (not line.strip() or line.startswith("[")):
            inside = None
        elif inside == "sweep" and not line.startswith("        "):
            inside = None
        if inside or re.search(r"judged false|\bdiffer\b|did not end within|timed out", line):
            picked.append(line)
    return picked


def main():
    with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
        log = f.read()
    for name, lines, passed in blocks(log):
        if passed:
            continue
        picked = assertions(lines) or [line for line in lines if line.strip()][-TAIL:]
        print("==== why %s failed" % name)
        for line in picked[:MAX_LINES]:
            print("    " + line[:MAX_WIDTH])
        if len(picked) > MAX_LINES:
            print("    ... %d more lines" % (len(picked) - MAX_LINES))


if __name__ == "__main__":
    main()
