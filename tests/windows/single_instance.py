#!/usr/bin/env python3
"""One instance at a time. A second start ends at once with status 0 and says nothing; the file
on its command line is opened by the first, also when given relative to the second's working
folder, and also when the first was stopped for a while. Garbage sent to the first instance's
socket opens nothing and harms nothing. After the first is killed, a new start takes over both
the lock and the socket.

Without a runtime folder the lock goes into a folder of the user's own in the temporary folder.
Another user who plants a file, a folder or a link at that folder's name or at the lock's old
name in the shared temporary folder cannot stop the window from starting: it says why on its
error output, keeps the lock in the user's cache folder, and a second start still hands over.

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
    planted_paths_do_not_stop_a_start(geodot, fixture)


def planted_paths_do_not_stop_a_start(geodot, fixture):
    """Run as root, "another user" is nobody: what is planted belongs to nobody."""
    if os.geteuid() != 0:
        print("planted paths: skipped (needs root to plant as another user)")
        return
    import pwd
    nobody = pwd.getpwnam("nobody")
    uid = os.geteuid()
    guid = "{6F1C2A3E-4B7D-4E5A-9C21-8D0B7E3F5A64}"

    def plant_file(path):
        with open(path, "w") as f:
            f.write("99999\nelsewhere\nx\n")

    def plant_open_folder(path):
        os.mkdir(path, 0o777)
        os.chmod(path, 0o777)

    def plant_link(path):
        os.symlink("/", path)

    cases = [(f"geodot-{uid}", plant_file), (f"geodot-{uid}", plant_open_folder),
             (f"geodot-{uid}", plant_link), (f"geodot-{guid}-{uid}.lock", plant_open_folder)]
    for name, plant in cases:
        with tempfile.TemporaryDirectory() as tmp, tempfile.TemporaryDirectory() as home, \
                tempfile.TemporaryDirectory() as photos:
            os.chmod(tmp, 0o1777)
            planted = os.path.join(tmp, name)
            plant(planted)
            os.lchown(planted, nobody.pw_uid, nobody.pw_gid)
            env = {k: v for k, v in os.environ.items() if k != "XDG_RUNTIME_DIR"}
            env.update(TMPDIR=tmp, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                       XDG_CACHE_HOME=os.path.join(home, "cache"), QT_QPA_PLATFORM="offscreen")
            folder = (os.path.join(home, "cache", "NORVANE", "geodot", "instance")
                      if name == f"geodot-{uid}" else os.path.join(tmp, name))
            locks = lambda: [n for n in os.listdir(folder) if n.endswith(".lock")] \
                if os.path.isdir(folder) and not os.path.islink(folder) else []
            photo = Photo(photos, "p", fixture)
            first = subprocess.Popen([geodot], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
            try:
                where = f"{plant.__name__} at {name}"
                if name != f"geodot-{uid}":
                    # The old name is no longer used: the user's own folder beside it is.
                    folder = os.path.join(tmp, f"geodot-{uid}")
                assert wait_for(lambda: bool(locks()) or first.poll() is not None, 30), \
                    f"{where}: no lock was made"
                assert first.poll() is None, \
                    f"{where}: the window did not start (status {first.returncode})"
                mode = os.lstat(folder).st_mode
                assert mode & 0o077 == 0 and os.lstat(folder).st_uid == uid, \
                    f"{where}: the lock's folder is open to others"
                assert os.lstat(planted).st_uid == nobody.pw_uid, f"{where}: the plant was touched"
                # The guard holds in the folder used instead.
                second = subprocess.run([geodot, photo.path], env=env, capture_output=True,
                                        timeout=30)
                assert second.returncode == 0, f"{where}: second start ended {second.returncode}"
                assert wait_for(photo.opened, 30), f"{where}: the second start's file was lost"
            finally:
                first.terminate()
                _, err = first.communicate(timeout=30)
            said = err.decode("utf-8", "replace")
            if name == f"geodot-{uid}":
                assert "他のユーザー" in said, f"{where}: nothing said on the error output: {said!r}"
    print("planted paths: ok")


if __name__ == "__main__":
    main()
