"""Virtual ALSA capture cards for tests (Python 3, standard library only).

Writes the ~/.asoundrc that makes the cards appear; VirtualCards.h writes the
same text for in-process tests. Point HOME at the folder before the program
under test first touches ALSA.

    from vcard import Card, write_asoundrc
    write_asoundrc(home, plugin, [Card("vc_a", "Test Interface", channels=12)])

Run as a script to print or write a file from JSON:
    python3 vcard.py --plugin LIB [--home DIR] --cards '[{"id": "vc_a", "name": "A", "channels": 4}]'
"""

import argparse
import dataclasses
import json
import os
import sys
from typing import List, Optional, Sequence


@dataclasses.dataclass
class Card:
    """One capture-only ALSA PCM, listed as an input device named `name`."""
    id: str
    name: str
    channels: int = 2
    rates: Sequence[int] = ()                # empty: 44100 48000 88200 96000 176400 192000
    signal: str = "pattern"                  # "pattern", "sine" or "silence"
    levels: Sequence[float] = ()             # sine level per channel, the last repeats; empty: 0.5
    frequency: float = 1000.0
    fail_after_ms: Optional[int] = None      # reads fail with -ENODEV this long after the start
    formats: Sequence[str] = ()              # empty: FLOAT_LE S32_LE S24_3LE S24_LE S16_LE
    unplug_file: Optional[str] = None        # the card is gone while this file exists
    call_log: Optional[str] = None           # open, prepare, start, waits... recorded there


def _number(v: float) -> str:
    # C's "%.17g" too, so both writers agree to the byte.
    return "%.17g" % v


def _quoted(s: str) -> str:
    return '"' + s + '"'


def _list(items) -> str:
    return "[" + "".join(" " + item for item in items) + " ]"


def asoundrc_text(plugin_path: str, cards: List[Card]) -> str:
    """The asoundrc text for `cards`, loading the plug-in from `plugin_path`."""
    out = ["pcm_type.vcard {\n    lib %s\n}\n" % _quoted(plugin_path)]
    for card in cards:
        out.append("\npcm.%s {\n    type vcard\n    channels %d\n" % (card.id, card.channels))
        if card.rates:
            out.append("    rates %s\n" % _list(str(int(r)) for r in card.rates))
        out.append("    signal %s\n" % _quoted(card.signal))
        if card.levels:
            out.append("    level %s\n" % _list(_number(v) for v in card.levels))
        out.append("    frequency %s\n" % _number(card.frequency))
        if card.fail_after_ms is not None:
            out.append("    fail_after_ms %d\n" % card.fail_after_ms)
        if card.formats:
            out.append("    formats %s\n" % _list(_quoted(f) for f in card.formats))
        if card.unplug_file:
            out.append("    unplug_file %s\n" % _quoted(card.unplug_file))
        if card.call_log:
            out.append("    call_log %s\n" % _quoted(card.call_log))
        out.append("    hint {\n        show on\n        description %s\n    }\n}\n"
                   % _quoted(card.name + "|IOIDInput"))
    return "".join(out)


def write_asoundrc(home: str, plugin_path: str, cards: List[Card]) -> str:
    """Writes home/.asoundrc and returns its path."""
    os.makedirs(home, exist_ok=True)
    path = os.path.join(home, ".asoundrc")
    with open(path, "w", encoding="utf-8") as f:
        f.write(asoundrc_text(plugin_path, cards))
    return path


def cards_from_json(text: str) -> List[Card]:
    return [Card(**entry) for entry in json.loads(text)]


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Write an asoundrc for virtual capture cards.")
    parser.add_argument("--plugin", required=True, help="absolute path of libasound_module_pcm_vcard.so")
    parser.add_argument("--home", help="folder to write .asoundrc into; prints the text when absent")
    parser.add_argument("--cards", required=True, help="JSON list of card objects (fields of Card)")
    args = parser.parse_args(argv)

    cards = cards_from_json(args.cards)
    if args.home:
        write_asoundrc(args.home, args.plugin, cards)
    else:
        sys.stdout.write(asoundrc_text(args.plugin, cards))
    return 0


if __name__ == "__main__":
    sys.exit(main())
