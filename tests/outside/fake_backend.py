#!/usr/bin/env python3
"""A stand-in main program for testing the console front end alone: it connects to the front
end's sockets as the real back end does and plays one scripted scene.

  password   prints "Password:", an echo-off marker split over two writes, reads a line, prints
             the echo-on marker and "got <line>"
  hold       switches echo off and waits for the end of its input; exit code 3
  exit N     prints "bye" and exits with N
  tricky     text that looks like markers but is none, markers split across writes, and a
             marker start at the very end
"""
import os
import socket
import sys
import time


def runtime_dir():
    xdg = os.environ.get("XDG_RUNTIME_DIR", "")
    if xdg.startswith("/"):
        return os.path.join(xdg, "velmorabinder")
    return "/tmp/velmorabinder-%d" % os.geteuid()


def connect(name):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(os.path.join(runtime_dir(), "%d%s" % (os.getpid(), name)))
    return s


def await_release():
    """Waits for the front end's word on the pipe it named, as the real program does."""
    value = os.environ.pop("VELMORABINDER_CONSOLE_RELEASE", None)
    if value is None:
        return
    fd = int(value)
    go = os.read(fd, 1)
    os.close(fd)
    if go != b"\x01":
        sys.exit(127)


def main():
    await_release()
    out, cin, err = connect("cout"), connect("cin"), connect("cerr")
    reader = cin.makefile("rb")
    scene = sys.argv[1]
    if scene == "password":
        out.sendall(b"Password:")
        out.sendall(b"<E")
        time.sleep(0.2)
        out.sendall(b"0>")
        line = reader.readline().rstrip(b"\r\n")
        out.sendall(b"<E1>\r\ngot " + line + b"\r\n")
        sys.exit(0)
    if scene == "hold":
        out.sendall(b"waiting<E0>")
        while reader.readline():
            pass
        sys.exit(3)
    if scene == "tricky":
        for piece in (b"a<", b"<E0>b<E2>c<", b"E", b"1", b">d<E1", b"x<E0><E1>\r\n", b"<E"):
            out.sendall(piece)
            time.sleep(0.05)
        sys.exit(0)
    if scene == "exit":
        out.sendall(b"bye")
        err.sendall(b"to stderr")
        sys.exit(int(sys.argv[2]))
    sys.exit(99)


if __name__ == "__main__":
    main()
