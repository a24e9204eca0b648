"""Helpers for tests that must act while the tool's git child runs."""
import os
import time


def children_named(pid, word):
    """The pids of pid's children whose command line holds `word`. Children
    are found by their parent's pid, which names a child whichever of the
    parent's threads started it."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                parent = int(f.read().rsplit(b")", 1)[1].split()[1])
            if parent != pid:
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if word.encode() in f.read():
                    found.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass  # the process ended meanwhile
    return found


def wait_for_fast_import(proc, timeout=120):
    """Waits until `proc` (a Popen) runs git fast-import. Returns False when
    proc ended first or the timeout passed."""
    deadline = time.time() + timeout
    while proc.poll() is None and time.time() < deadline:
        if children_named(proc.pid, "fast-import"):
            return True
        time.sleep(0.005)
    return False


def wait_for_writer(proc, wiki, engine, timeout=120):
    """Waits until `proc` (a Popen of an import into `wiki`) writes: runs git
    fast-import, or with the pack engine has its temporary pack open.
    Returns False when proc ended first or the timeout passed."""
    if engine == "fast-import":
        return wait_for_fast_import(proc, timeout)
    pack_dir = os.path.join(wiki, ".git", "objects", "pack")
    deadline = time.time() + timeout
    while proc.poll() is None and time.time() < deadline:
        try:
            if any(name.startswith(".quarn-pack-") for name in os.listdir(pack_dir)):
                return True
        except OSError:
            pass  # not created yet
        time.sleep(0.005)
    return False
