#!/usr/bin/env python3
"""The virtual card seen by arecord, and the checker seen through arecord's files.

    arecord_tests.py --plugin LIB --checker BIN --workdir DIR CASE [ARGS]

Cases: pacing RATE CHANNELS | separate | damage | overrun
Each case writes its own ~/.asoundrc into DIR/CASE... and runs arecord with HOME there.
Standard library only.
"""

import argparse
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import vcard  # noqa: E402

ARGS = None
PASSED = []
FAILURES = []


def check(condition, message):
    print("%s %s" % ("ok  " if condition else "FAIL", message), flush=True)
    (PASSED if condition else FAILURES).append(message)


def fresh_home(name, cards):
    home = os.path.join(ARGS.workdir, name)
    shutil.rmtree(home, ignore_errors=True)
    vcard.write_asoundrc(home, ARGS.plugin, cards)
    return home


def arecord(home, device, out, rate, channels, fmt, seconds, extra=()):
    """Runs arecord to completion; returns (seconds taken, stderr)."""
    cmd = ["arecord", "-q", "-D", device, "-r", str(rate), "-c", str(channels), "-f", fmt,
           "-t", "wav", "-d", str(seconds)] + list(extra) + [out]
    env = dict(os.environ, HOME=home)
    start = time.monotonic()
    proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=seconds + 30, check=False)
    taken = time.monotonic() - start
    if proc.returncode != 0:
        raise RuntimeError("arecord failed (%d): %s" % (proc.returncode, proc.stderr.decode()))
    return taken, proc.stderr.decode()


def checker(*args):
    proc = subprocess.run([ARGS.checker] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120, check=False)
    return proc.returncode, json.loads(proc.stdout.decode())


#==============================================================================
# Minimal WAV handling for making damaged copies: a plain 44-byte-header PCM file.

def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    pos = 12
    fmt = None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            fmt = data[pos + 8:pos + 8 + size]
        if cid == b"data":
            return fmt, data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk in " + path)


def write_wav(path, fmt, frames_bytes, declared=None):
    declared = len(frames_bytes) if declared is None else declared
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + declared) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", declared) + frames_bytes)


def pcm_fmt(channels, rate, bits):
    block = channels * bits // 8
    return struct.pack("<HHIIHH", 1, channels, rate, rate * block, block, bits)


#==============================================================================
def case_pacing(rate, channels):
    """arecord -d 3 takes 3 s and holds exactly 3 x rate frames, in every format arecord writes."""
    home = fresh_home("pacing_%d_%d" % (rate, channels),
                      [vcard.Card("vc_pace", "Pacing Test", channels=channels, rates=[rate])])
    for fmt, bits in (("S16_LE", 16), ("S24_3LE", 24), ("S32_LE", 32), ("FLOAT_LE", 32)):
        out = os.path.join(home, "take_%s.wav" % fmt)
        taken, _ = arecord(home, "vc_pace", out, rate, channels, fmt, 3)
        status, report = checker(out)
        info = report["files"][0]
        label = "%d Hz %d ch %s" % (rate, channels, fmt)
        check(2.995 <= taken <= 3.15, "%s: took %.3f s for 3 s of audio" % (label, taken))
        check(info["frames"] == 3 * rate, "%s: %d frames, want %d" % (label, info["frames"], 3 * rate))
        check(info["bits"] == bits and info["channels"] == channels and info["rate"] == rate,
              "%s: header says %d bits, %d ch, %d Hz" % (label, info["bits"], info["channels"], info["rate"]))
        check(status == 0 and report["start_frame"] == 0,
              "%s: checker exit %d, start frame %d" % (label, status, report["start_frame"]))
        check([t["channel"] for t in info["tracks"]] == list(range(channels)),
              "%s: channel identities in file order" % label)


def case_separate():
    """arecord --separate-channels (planar access): one mono file per channel, checked as a set."""
    home = fresh_home("separate", [vcard.Card("vc_sep", "Separate Test", channels=12)])
    raw = os.path.join(home, "planar")
    arecord(home, "vc_sep", raw, 48000, 12, "S24_3LE", 1, extra=["-I", "-t", "raw"])
    tracks = []
    for ch in range(12):
        with open("%s.%d" % (raw, ch), "rb") as f:
            data = f.read()
        path = os.path.join(home, "take-Track%02d.wav" % (ch + 1))  # the name tells the channel
        write_wav(path, pcm_fmt(1, 48000, 24), data)
        tracks.append(path)

    status, report = checker(*tracks)
    check(status == 0, "12 separate files: checker exit %d" % status)
    check(report["same_start"] and report["same_length"] and report["start_frame"] == 0,
          "12 separate files share start frame 0 and length")
    check([f["tracks"][0]["channel"] for f in report["files"]] == list(range(12)),
          "file TrackNN holds card channel NN-1")

    # the same files named out of order must fail: Track01 now holds channel 1
    swapped = [os.path.join(home, "swap-Track%02d.wav" % n) for n in (1, 2)]
    shutil.copy(tracks[1], swapped[0])
    shutil.copy(tracks[0], swapped[1])
    status, report = checker(*swapped)
    check(status == 1 and not report["files"][0]["tracks"][0]["clean"],
          "a file holding another channel than its name says is a defect (exit %d)" % status)


def case_damage():
    """Cuts and repeated blocks made in a real capture are found, with their exact frames."""
    home = fresh_home("damage", [vcard.Card("vc_dmg", "Damage Test", channels=2)])
    clean = os.path.join(home, "clean.wav")
    arecord(home, "vc_dmg", clean, 48000, 2, "S16_LE", 3)
    fmt, data = read_wav(clean)
    frame = 4  # bytes per frame: 2 channels of 16 bits

    status, report = checker(clean)
    check(status == 0, "undamaged capture is clean (exit %d)" % status)

    def cut(at, n):
        return data[:at * frame] + data[(at + n) * frame:]

    def repeat(at, n):
        return data[:(at + n) * frame] + data[at * frame:(at + n) * frame] + data[(at + n) * frame:]

    cases = [
        ("cut of 1 frame", cut(1000, 1), [[1000, 1000]], []),
        ("cut of 256 frames", cut(5008, 256), [[5008, 5263]], []),
        ("cut of 65536 frames", cut(40000, 65536), [[40000, 105535]], []),
        ("cut of 700 frames", cut(12345, 700), [[12345, 13044]], []),
        ("repeated block of 16", repeat(2000, 16), [], [[2000, 2015]]),
        ("repeated block of 300", repeat(7777, 300), [], [[7777, 8076]]),
    ]
    for name, damaged, missing, repeated in cases:
        path = os.path.join(home, name.replace(" ", "_") + ".wav")
        write_wav(path, fmt, damaged)
        status, report = checker(path)
        for track in report["files"][0]["tracks"]:
            check(status == 1 and track["missing"] == missing and track["repeated"] == repeated,
                  "%s, channel %d: exit %d, missing %s, repeated %s"
                  % (name, track["channel"], status, track["missing"], track["repeated"]))

    stale = os.path.join(home, "stale_header.wav")
    write_wav(stale, fmt, data[:len(data) // 2], declared=len(data))
    status, report = checker(stale)
    check(status == 1 and not report["files"][0]["header_length_ok"],
          "a header that claims more data than the file holds is a defect (exit %d)" % status)
    status, _ = checker("--allow-prefix", stale)
    check(status == 0, "... unless a prefix is all that is asked for (exit %d)" % status)


def case_overrun():
    """A stalled arecord overruns (normal stop threshold); the gap shows in its file."""
    home = fresh_home("overrun", [vcard.Card("vc_xrun", "Overrun Test", channels=2)])
    out = os.path.join(home, "stalled.wav")
    cmd = ["arecord", "-D", "vc_xrun", "-r", "48000", "-c", "2", "-f", "S16_LE", "-d", "2",
           "--buffer-size=4800", "--period-size=1200", out]
    proc = subprocess.Popen(cmd, env=dict(os.environ, HOME=home), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        time.sleep(0.5)
        proc.send_signal(signal.SIGSTOP)   # 400 ms: four times what the buffer holds
        time.sleep(0.4)
        proc.send_signal(signal.SIGCONT)
        _, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    err = err.decode()
    check("overrun" in err, "arecord reports an overrun: %r" % err.strip()[-120:])

    status, report = checker(out)
    track = report["files"][0]["tracks"][0]
    lost = sum(r[1] - r[0] + 1 for r in track["missing"])
    check(status == 1 and len(track["missing"]) == 1 and track["repeated"] == [],
          "checker finds one gap (exit %d, missing %s)" % (status, track["missing"]))
    check(lost >= 0.4 * 48000 - 4800, "the gap covers the stall: %d frames lost" % lost)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--checker", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("case")
    parser.add_argument("params", nargs="*", type=int)
    ARGS = parser.parse_args()

    cases = {"pacing": case_pacing, "separate": case_separate, "damage": case_damage, "overrun": case_overrun}
    if shutil.which("arecord") is None:
        print("arecord not found (alsa-utils)")
        return 1
    cases[ARGS.case](*ARGS.params)
    print("%d passed, %d failed" % (len(PASSED), len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
