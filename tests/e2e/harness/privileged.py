"""The few steps of a test that need root's rights (mounting a small file system, making a
folder immutable, installing a package). As root they run directly; otherwise through
`sudo -n`, which never asks for a password: where sudo does not grant them, the step fails
and the test skips with the reason."""

import os
import subprocess


def as_root(args, timeout=600, variables=None):
    """Runs the command with root's rights, with the given environment variables added
    (sudo would drop them from the environment); returns the CompletedProcess (text output)."""
    command = ["env"] + ["%s=%s" % kv for kv in sorted(variables.items())] + list(args) if variables else list(args)
    if os.geteuid() != 0:
        command = ["sudo", "-n"] + command
    try:
        return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    except FileNotFoundError as missing:
        return subprocess.CompletedProcess(command, 127, "", str(missing))


def refusal(done):
    """Why a step of as_root failed, in one line for a skip message."""
    what = " ".join(done.args if isinstance(done.args, list) else [str(done.args)])
    reason = (done.stderr or done.stdout or "exit status %d" % done.returncode).strip().splitlines()
    return "%s: %s (needs root, or sudo rights without a password)" % (what, reason[-1] if reason else "")


def mount_tmpfs(folder, options):
    """A tmpfs on the folder, owned by this user so that the recorder it starts can write
    there; the CompletedProcess of mount."""
    owner = "uid=%d,gid=%d,mode=0755" % (os.geteuid(), os.getegid())
    return as_root(["mount", "-t", "tmpfs", "-o", "%s,%s,nosuid,nodev" % (options, owner), "vr-test", folder],
                   timeout=30)


def unmount(folder):
    if as_root(["umount", folder], timeout=30).returncode != 0:
        as_root(["umount", "-l", folder], timeout=30)


def set_immutable(path, immutable):
    """chattr +i / -i; the CompletedProcess (non-zero where the file system or the rights refuse it)."""
    return as_root(["chattr", "+i" if immutable else "-i", path], timeout=30)
