#!/usr/bin/env python3
"""A second, independent console front end for the main program, written from the protocol
alone (not from ztcmd's code): the tests run the same command through both and compare what
the user would see.

Protocol: fork; the child waits on a pipe; the parent takes an exclusive flock on
"qeto_sem_<pid>" and listens on the Unix stream sockets "<pid>cout", "<pid>cin" and "<pid>cerr"
in the per-user runtime folder ($XDG_RUNTIME_DIR/velmorabinder, else /tmp/velmorabinder-<uid>),
pid being the child's; then it releases the child, which execs the program. Connections are
accepted only from the child (SO_PEERCRED). (ztcmd starts the program first and holds it
back on a pipe named in VELMORABINDER_CONSOLE_RELEASE instead; this front end keeps the order
in which the program needs no such word.) cout goes to stdout without the echo markers
"<E0>"/"<E1>", cerr to stderr, stdin to cin. The exit code is the program's.

Usage: reference_frontend.py PROGRAM [ARGS...]
"""
import os
import selectors
import socket
import struct
import sys
import fcntl

MARKERS = (b"<E0>", b"<E1>")


def runtime_dir():
    xdg = os.environ.get("XDG_RUNTIME_DIR", "")
    if xdg.startswith("/"):
        path = os.path.join(xdg, "velmorabinder")
    else:
        path = "/tmp/velmorabinder-%d" % os.geteuid()
    try:
        os.mkdir(path, 0o700)
    except FileExistsError:
        pass
    st = os.lstat(path)
    import stat
    if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.geteuid() or st.st_mode & 0o077:
        sys.exit("reference_frontend: unsafe runtime folder %s" % path)
    return path


def strip_markers(data, carry):
    """Returns (text, new carry): markers removed, a possible marker start held back."""
    data = carry + data
    for marker in MARKERS:
        data = data.replace(marker, b"")
    # Hold back a tail that could still become a marker.
    for keep in (3, 2, 1):
        tail = data[-keep:] if len(data) >= keep else None
        if tail and any(m.startswith(tail) for m in MARKERS):
            return data[:-keep], tail
    return data, b""


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: reference_frontend.py PROGRAM [ARGS...]")
    program = sys.argv[1]
    args = sys.argv[2:]
    folder = runtime_dir()
    release_r, release_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(release_w)
        if os.read(release_r, 1) != b"\x01":
            os._exit(127)
        os.close(release_r)
        os.execv(program, [program] + args)
    os.close(release_r)

    lock_path = os.path.join(folder, "qeto_sem_%d" % pid)
    lock = open(lock_path, "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    listeners = {}
    for name in ("cout", "cin", "cerr"):
        path = os.path.join(folder, "%d%s" % (pid, name))
        if os.path.exists(path):
            os.unlink(path)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(path)
        s.listen(2)
        listeners[name] = (s, path)
    os.write(release_w, b"\x01")
    os.close(release_w)

    conns = {}
    sel = selectors.DefaultSelector()
    for name, (s, _) in listeners.items():
        sel.register(s, selectors.EVENT_READ, name)

    def accept_ready(timeout):
        for key, _ in sel.select(timeout=timeout):
            c, _ = key.fileobj.accept()
            creds = c.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
            peer_pid, peer_uid, _ = struct.unpack("3i", creds)
            if peer_pid != pid or peer_uid != os.getuid():
                c.close()
                continue
            conns[key.data] = c
            sel.unregister(key.fileobj)

    status = None
    while len(conns) < 3:
        accept_ready(0.1)
        if len(conns) == 3:
            break
        done, st = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            # It may have connected and finished before we took its connections.
            status = st
            accept_ready(0)
            break
    for s, path in listeners.values():
        os.unlink(path)
        s.close()
    if len(conns) < 3:
        os.unlink(lock_path)
        sys.exit(os.waitstatus_to_exitcode(status) & 0xFF)

    sel = selectors.DefaultSelector()
    sel.register(conns["cout"], selectors.EVENT_READ, "cout")
    sel.register(conns["cerr"], selectors.EVENT_READ, "cerr")
    stdin_open = True
    try:
        sel.register(sys.stdin.fileno(), selectors.EVENT_READ, "stdin")
    except (ValueError, OSError):
        stdin_open = False
        conns["cin"].shutdown(socket.SHUT_WR)
    carry = b""
    open_streams = {"cout", "cerr"}
    while open_streams:
        for key, _ in sel.select():
            if key.data == "stdin":
                data = os.read(sys.stdin.fileno(), 65536)
                if data:
                    try:
                        conns["cin"].sendall(data)
                    except OSError:
                        pass
                else:
                    sel.unregister(key.fileobj)
                    conns["cin"].shutdown(socket.SHUT_WR)
                continue
            data = key.fileobj.recv(65536)
            if not data:
                sel.unregister(key.fileobj)
                open_streams.discard(key.data)
                continue
            if key.data == "cout":
                text, carry = strip_markers(data, carry)
                sys.stdout.buffer.write(text)
                sys.stdout.buffer.flush()
            else:
                sys.stderr.buffer.write(data)
                sys.stderr.buffer.flush()
    sys.stdout.buffer.write(carry)
    sys.stdout.buffer.flush()
    if status is None:
        _, status = os.waitpid(pid, 0)
    os.unlink(lock_path)
    lock.close()
    sys.exit(os.waitstatus_to_exitcode(status) & 0xFF)


if __name__ == "__main__":
    main()
