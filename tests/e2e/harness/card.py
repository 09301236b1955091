"""The virtual capture card (tests/vcard) and the checker of what was recorded, from
VR_VCARD_PLUGIN and VR_CHECKER."""

import json
import os
import subprocess
import sys

_VCARD_FOLDER = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                             "vcard")


def _required_file(variable, what):
    path = os.environ.get(variable)
    if not path:
        raise RuntimeError("%s is not set: point it at %s" % (variable, what))
    if not os.path.isfile(path):
        raise RuntimeError("%s=%s is not a file" % (variable, path))
    return path


def vcard_module():
    """tests/vcard/vcard.py, for its Card class."""
    if _VCARD_FOLDER not in sys.path:
        sys.path.insert(0, _VCARD_FOLDER)
    import vcard
    return vcard


def vcard_asoundrc(cards):
    """The ~/.asoundrc text that makes the given vcard.Card objects appear as ALSA input
    devices, listed in this order."""
    plugin = _required_file("VR_VCARD_PLUGIN", "libasound_module_pcm_vcard.so")
    return vcard_module().asoundrc_text(os.path.abspath(plugin), list(cards))


class CheckResult:
    """What vcard_check says of a set of WAV files: status 0 clean, 1 defects, 2 unreadable."""

    def __init__(self, status, report, verdict):
        self.status, self.report, self.verdict = status, report, verdict

    @property
    def files(self):
        return self.report.get("files", [])

    def summary(self):
        """A short text for failure messages: the verdict and each file's main figures."""
        lines = [self.verdict]
        for f in self.files:
            if not f.get("readable"):
                lines.append("%s: unreadable: %s" % (f["path"], f.get("error")))
                continue
            tracks = ", ".join("channel %s: %d samples from frame %d, prefix %d, %d breaks%s, %d "
                               "undecodable" % (t["channel"], t["samples"], t["first_frame"],
                                                t["valid_prefix"], t["breaks_total"],
                                                _breaks_text(t.get("breaks", [])),
                                                t["undecodable_total"]) for t in f["tracks"])
            lines.append("%s: %d bit, %d Hz, %d frames, header %d / file %d data bytes; %s"
                         % (os.path.basename(f["path"]), f["bits"], f["rate"], f["frames"],
                            f["header_data_bytes"], f["file_data_bytes"], tracks))
        lines.append("same start %s, same length %s" % (self.report.get("same_start"),
                                                        self.report.get("same_length")))
        return "\n".join(lines)


def _breaks_text(breaks, shown=3):
    """Where the first breaks are and how many frames each skips (negative: goes back)."""
    if not breaks:
        return ""
    text = "; ".join("at sample %d, %+d frames" % (b["index"], b["found"] - b["expected"])
                     for b in breaks[:shown])
    return " (%s%s)" % (text, ", ..." if len(breaks) > shown else "")


def check_recording(paths, allow_prefix=False):
    """Runs vcard_check on the WAV files of one recording; returns a CheckResult."""
    checker = _required_file("VR_CHECKER", "the vcard_check program")
    args = [checker] + (["--allow-prefix"] if allow_prefix else []) + list(paths)
    done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    try:
        report = json.loads(done.stdout.decode("utf-8", "replace") or "{}")
    except ValueError:
        report = {}
    return CheckResult(done.returncode, report, done.stderr.decode("utf-8", "replace").strip())
