"""Processes and temporary folders that end with the tests, and polling in place of sleeps.

Everything started here runs in its own process group and is killed on the way out, also
when a test fails, on Ctrl-C and on SIGTERM; the children also get SIGKILL from the kernel
should this process die without cleaning up.
"""

import atexit
import ctypes
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time

DEFAULT_TIMEOUT = 20.0
POLL_INTERVAL = 0.05
TOOL_TIMEOUT = 15.0


_live = []  # every Popen started here whose process group may still exist

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_harness():
    # Runs in the child between fork and exec.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn(cmd, env, log_path, **kwargs):
    """Starts cmd in a process group of its own, output into log_path."""
    with open(log_path, "ab") as log:
        proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True,
                                preexec_fn=_die_with_harness, **kwargs)
    _live.append(proc)
    return proc


def end_group(proc, grace=3.0):
    """Asks the process group to end, then kills it; reaps the leader."""
    if proc.poll() is None:
        _signal_group(proc, signal.SIGTERM)
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    _signal_group(proc, signal.SIGKILL)  # stragglers of the group, if any
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        pass
    if proc in _live and proc.poll() is not None:
        _live.remove(proc)


def _signal_group(proc, sig):
    try:
        os.killpg(proc.pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


_temp_folders = []  # removed at exit if a cleanup did not get to them


def make_temp_folder(prefix):
    path = tempfile.mkdtemp(prefix=prefix)
    _temp_folders.append(path)
    return path


def remove_temp_folder(path):
    if os.environ.get("VR_E2E_KEEP"):
        print("kept", path)
    else:
        shutil.rmtree(path, ignore_errors=True)
    if path in _temp_folders:
        _temp_folders.remove(path)


def discard_temp_folder(path):
    """Removes a folder of the harness's own (not a test's artefact), also with VR_E2E_KEEP."""
    shutil.rmtree(path, ignore_errors=True)
    if path in _temp_folders:
        _temp_folders.remove(path)


def _end_everything():
    for proc in reversed(list(_live)):
        end_group(proc, grace=1.0)
    for path in list(_temp_folders):
        remove_temp_folder(path)


def _interrupt_on_sigterm(signum, frame):
    raise KeyboardInterrupt("SIGTERM")


atexit.register(_end_everything)
if signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
    signal.signal(signal.SIGTERM, _interrupt_on_sigterm)


class WaitTimeout(AssertionError):
    """A condition did not come true in time: the test fails, naming what it waited for."""


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, what="a condition", interval=POLL_INTERVAL):
    """Polls predicate until it returns something truthy, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise WaitTimeout("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def wait_until_stable(read, settle=0.5, timeout=DEFAULT_TIMEOUT, what="a value"):
    """Polls read() until it returns the same value for settle seconds; returns it.

    For outcomes that have no event of their own, such as a refused resize.
    """
    deadline = time.monotonic() + timeout
    value, since = read(), time.monotonic()
    while time.monotonic() - since < settle:
        if time.monotonic() >= deadline:
            raise WaitTimeout("timed out after %.1f s waiting for %s to settle (last %r)"
                               % (timeout, what, value))
        time.sleep(POLL_INTERVAL)
        now = read()
        if now != value:
            value, since = now, time.monotonic()
    return value


def process_threads(pid):
    """One line per thread of pid: name, state and the kernel function it waits in."""
    lines = []
    for task in sorted(glob.glob("/proc/%d/task/*" % pid)):
        try:
            with open(task + "/stat") as f:
                stat = f.read()
            with open(task + "/wchan") as f:
                wchan = f.read().strip()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state = stat[stat.rindex(")") + 2:].split()[0]
        lines.append("  %s %-20s %s %s" % (os.path.basename(task), name, state, wchan))
    return "\n".join(lines) or "  (none: the process has gone)"


def tail(path, lines=30):
    """The last lines of a log file, for a failure's message; "" when it cannot be read."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return ""
    return "\n".join(text.splitlines()[-lines:])
