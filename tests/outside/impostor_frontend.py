#!/usr/bin/env python3
"""Plants the front end's socket names for a program it starts, but listens on them from another
process than the program's parent, as a local program that tries to take over someone's console
would. The program must refuse them (it checks that the peer is its parent) and start as if no
front end were there.

Usage: impostor_frontend.py PROGRAM [ARGS...]   prints "program exit N"
"""
import os
import socket
import sys
import time


def runtime_dir():
    xdg = os.environ.get("XDG_RUNTIME_DIR", "")
    path = os.path.join(xdg, "velmorabinder") if xdg.startswith("/") else "/tmp/velmorabinder-%d" % os.geteuid()
    os.makedirs(path, mode=0o700, exist_ok=True)
    return path


def main():
    program, args = sys.argv[1], sys.argv[2:]
    folder = runtime_dir()
    release_r, release_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(release_w)
        os.read(release_r, 1)
        os.execv(program, [program] + args)
    os.close(release_r)

    ready_r, ready_w = os.pipe()
    listener = os.fork()
    if listener == 0:
        socks = []
        for name in ("cout", "cin", "cerr"):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(os.path.join(folder, "%d%s" % (pid, name)))
            s.listen(4)
            socks.append(s)
        os.write(ready_w, b"1")
        time.sleep(30)
        os._exit(0)
    os.read(ready_r, 1)
    os.write(release_w, b"\x01")
    _, status = os.waitpid(pid, 0)
    os.kill(listener, 9)
    os.waitpid(listener, 0)
    for name in ("cout", "cin", "cerr"):
        os.unlink(os.path.join(folder, "%d%s" % (pid, name)))
    sys.stdout.write("program exit %d\n" % os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
