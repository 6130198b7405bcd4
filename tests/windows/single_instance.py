#!/usr/bin/env python3
"""One instance at a time. A second start ends at once with status 0 and says nothing; the file
on its command line is opened by the first, also when given relative to the second's working
folder, and also when the first was stopped for a while. Garbage sent to the first instance's
socket opens nothing and harms nothing. After the first is killed, a new start takes over both
the lock and the socket.

What the running instance opened is seen from outside through a side effect of every opening:
the leftover of a killed save beside the photo (".NAME.geodot-PID-XXXXXX" of a process that has
ended) is cleared.

usage: single_instance.py GEODOT FIXTURE.jpg
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def dead_pid():
    ended = subprocess.Popen(["true"])
    ended.wait()
    return ended.pid


class Photo:
    """A copy of the fixture in a folder of its own, with a killed save's leftover beside it."""

    def __init__(self, root, folder, fixture):
        self.folder = os.path.join(root, folder)
        os.mkdir(self.folder)
        self.path = os.path.join(self.folder, "photo.jpg")
        shutil.copyfile(fixture, self.path)
        self.leftover = os.path.join(self.folder, f".photo.jpg.geodot-{dead_pid()}-Ab3xYz")
        with open(self.leftover, "wb") as f:
            f.write(b"half a save")

    def opened(self):
        return not os.path.exists(self.leftover)


def main():
    geodot, fixture = os.path.abspath(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory() as runtime, tempfile.TemporaryDirectory() as config, \
            tempfile.TemporaryDirectory() as photos:
        os.chmod(runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=config,
                   QT_QPA_PLATFORM="offscreen")
        ending = lambda suffix: [os.path.join(runtime, n) for n in os.listdir(runtime)
                                 if n.endswith(suffix)]
        locked = lambda: bool(ending(".lock"))

        def listening():
            for path in ending(".sock"):
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    try:
                        s.connect(path)
                        return True
                    except OSError:
                        pass
            return False

        def start(*files):
            return subprocess.Popen([geodot, *files], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)

        def second_start(*files, cwd=None):
            began = time.monotonic()
            second = subprocess.run([geodot, *files], env=env, capture_output=True, timeout=30,
                                    cwd=cwd)
            took = time.monotonic() - began
            assert second.returncode == 0, f"second start ended with {second.returncode}"
            assert second.stdout == b"" and second.stderr == b"", \
                f"the second start said something: {second.stdout!r} {second.stderr!r}"
            assert took < 5, f"the second start took {took:.1f} s"

        a, b, c, d, e = (Photo(photos, name, fixture) for name in "abcde")

        first = start(a.path)
        assert wait_for(locked, 30), "the first instance made no lock"
        assert wait_for(listening, 30), "the first instance does not listen"
        assert wait_for(a.opened, 30), "the first instance did not open its own file"
        sock = ending(".sock")[0]
        assert os.stat(sock).st_mode & 0o077 == 0, "other users can reach the socket"

        # Without a file: nothing is opened, the first goes on.
        second_start()
        assert first.poll() is None, "the first instance was disturbed"

        # A file named relative to the second start's working folder.
        second_start(os.path.join("b", "photo.jpg"), cwd=photos)
        assert wait_for(b.opened, 30), "the first instance did not open the second start's file"
        assert first.poll() is None, "the first instance ended"

        # Garbage: a path without the prefix, an unterminated overlong message, a path that is a
        # folder, bytes that are not UTF-8. None opens anything, the instance keeps serving.
        for garbage in (c.path.encode() + b"\0", b"geodot-open\n" + b"x" * 100000,
                        b"geodot-open\n" + c.folder.encode() + b"\0",
                        b"geodot-open\n" + c.folder.encode() + b"/\xff\xfe.jpg\0"):
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.connect(sock)
                try:
                    s.sendall(garbage)
                except OSError:
                    pass  # dropped while sending: the overlong one
        # Several files: the first is opened.
        second_start(d.path, c.path)
        assert wait_for(d.opened, 30), "a valid request after garbage was not served"
        assert not c.opened(), "a garbage message or a second file was opened"
        assert first.poll() is None, "garbage ended the first instance"

        # A stopped (hung) instance: the second start does not wait for it; the request is
        # served once it goes on.
        first.send_signal(signal.SIGSTOP)
        try:
            second_start(c.path)
        finally:
            first.send_signal(signal.SIGCONT)
        assert wait_for(c.opened, 30), "a request to a stopped instance was lost"

        first.send_signal(signal.SIGKILL)
        first.wait()
        assert locked(), "a killed instance leaves its lock behind"

        third = start()
        # It takes the stale lock and the stale socket over and keeps running.
        assert not listening(), "a killed instance still answers"
        assert wait_for(listening, 30), "the new instance does not listen"
        assert third.poll() is None, "a start after a crash did not run"
        with open(ending(".lock")[0]) as lock:
            assert lock.readline().strip() == str(third.pid), "the lock is not the new instance's"
        second_start(e.path)
        assert wait_for(e.opened, 30), "the new instance did not take the old socket over"
        third.terminate()
        third.wait(timeout=30)
    print("single instance: ok")


if __name__ == "__main__":
    main()
