"""scripts/fetch-juce.sh on a machine whose apt offers nothing, with a kept package, and with
a JUCE copy of the user's own. Each case runs the script from a copy of the repository's
scripts/ and patches/ in a temporary folder, with apt and dpkg pointed at empty states."""

import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("VR_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PKG, VERSION = "juce-modules-source-data", "8.0.6+ds-2"
KEPT = "%s_%s.deb" % (PKG, VERSION)
ALSA = "usr/share/juce/modules/juce_audio_devices/native/juce_ALSA_linux.cpp"


def fake_juce(folder, major):
    """A modules folder that looks like JUCE `major` to the check (juce_core's two headers)."""
    os.makedirs(os.path.join(folder, "juce_core", "system"))
    open(os.path.join(folder, "juce_core", "juce_core.h"), "w").close()
    with open(os.path.join(folder, "juce_core", "system", "juce_StandardHeader.h"), "w") as f:
        f.write("#pragma once\n#define JUCE_MAJOR_VERSION      %d\n#define JUCE_MINOR_VERSION 0\n" % major)
    return folder


class FetchJuce(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vr-fetch-juce-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.root = os.path.join(self.tmp, "repo")
        os.makedirs(os.path.join(self.root, "scripts"))
        shutil.copy(os.path.join(SOURCE, "scripts", "fetch-juce.sh"), os.path.join(self.root, "scripts"))
        shutil.copytree(os.path.join(SOURCE, "patches"), os.path.join(self.root, "patches"))
        self.third_party = os.path.join(self.root, "third_party")
        os.makedirs(self.third_party)

        # apt and dpkg with nothing installed and nothing offered; an archive folder with no index.
        state = os.path.join(self.tmp, "apt")
        for d in ("lists/partial", "cache/archives/partial", "parts", "prefs", "dpkg/updates", "archive"):
            os.makedirs(os.path.join(state, d))
        for f in ("sources.list", "status", "dpkg/status"):
            open(os.path.join(state, f), "w").close()
        with open(os.path.join(state, "apt.conf"), "w") as f:
            f.write('Dir::Etc::SourceList "%(s)s/sources.list";\nDir::Etc::SourceParts "%(s)s/parts";\n'
                    'Dir::Etc::PreferencesParts "%(s)s/prefs";\nDir::State::Lists "%(s)s/lists";\n'
                    'Dir::State::status "%(s)s/status";\nDir::Cache "%(s)s/cache";\n' % {"s": state})
        self.env = dict(os.environ, APT_CONFIG=os.path.join(state, "apt.conf"),
                        DPKG_ADMINDIR=os.path.join(state, "dpkg"),
                        VR_DEBIAN_ARCHIVE="file://" + os.path.join(state, "archive"),
                        VR_APT_RETRY_SECONDS="0")
        self.env.pop("JUCE_MODULES_DIR", None)

    def fetch(self, **env):
        result = subprocess.run(["bash", os.path.join(self.root, "scripts", "fetch-juce.sh")],
                                env=dict(self.env, **env), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=240)
        return result.returncode, result.stdout, result.stderr

    def expect_one_clear_refusal(self, code, out, err, why):
        self.assertNotEqual(code, 0, out + err)
        self.assertIn("JUCE %s is missing: %s" % (VERSION, why), err)
        self.assertIn("the archive no longer\n[fetch-juce] carries that version", err)
        self.assertIn("JUCE_MODULES_DIR=/path/to/JUCE/modules bash scripts/run.sh", err)
        self.assertIn("snapshot.debian.org", err)
        self.assertIn("ecc4a578b6927a59b7805839a955697242a4848a66fbe9ac99c9405cb7df3b91", err)
        self.assertEqual(err.count("What to do"), 1, err)
        # apt's own words go to a log, not between the lines of the message.
        self.assertNotIn("E: ", out + err)
        self.assertFalse(os.path.exists(os.path.join(self.third_party, "juce")))

    def test_an_archive_that_offers_nothing_gets_one_message_with_what_to_do(self):
        code, out, err = self.fetch()
        self.expect_one_clear_refusal(code, out, err, "the archive's index could not be read")

    def test_a_kept_package_with_another_checksum_is_refused(self):
        with open(os.path.join(self.third_party, KEPT), "wb") as f:
            f.write(b"not the package")
        code, out, err = self.fetch()
        self.expect_one_clear_refusal(code, out, err, os.path.join(self.third_party, KEPT)
                                      + " does not have the expected SHA-256")

    def test_a_copy_of_the_users_own_is_checked_and_used_as_it_is(self):
        cases = [  # (folder, accepted, what the answer says)
            (fake_juce(os.path.join(self.tmp, "juce8"), 8), True, "using the JUCE 8 copy in"),
            (fake_juce(os.path.join(self.tmp, "juce7"), 7), False, "is JUCE 7, not JUCE 8"),
            (os.path.join(self.tmp, "apt"), False, "holds no JUCE modules"),
            (os.path.join(self.tmp, "nowhere"), False, "holds no JUCE modules"),
        ]
        for folder, accepted, said in cases:
            with self.subTest(folder=folder):
                code, out, err = self.fetch(JUCE_MODULES_DIR=folder)
                self.assertEqual(code == 0, accepted, out + err)
                self.assertIn(said, out + err)
                self.assertIn(folder, out + err)
                # Nothing fetched, nothing patched, no apt state made.
                self.assertEqual(os.listdir(self.third_party), [])

    def use_kept_package(self):
        kept = os.path.join(SOURCE, "third_party", KEPT)
        if not os.path.isfile(kept):
            self.skipTest("no checked %s in %s (the set-up keeps one there)" % (KEPT, os.path.dirname(kept)))
        os.symlink(kept, os.path.join(self.third_party, KEPT))
        return os.path.join(self.third_party, "juce")

    def test_the_kept_package_is_unpacked_patched_once_and_again_after_a_fresh_unpack(self):
        juce = self.use_kept_package()

        code, out, err = self.fetch()
        self.assertEqual(code, 0, out + err)
        patches = sorted(os.listdir(os.path.join(self.root, "patches", "juce")))
        for name in patches:
            self.assertIn("applied " + name, out)
        with open(os.path.join(juce, ".patches")) as f:
            self.assertEqual([line.split()[1] for line in f], patches)
        with open(os.path.join(juce, ALSA), newline="") as f:
            alsa = f.read()
        self.assertIn("snd_pcm_start (inputDevice->handle)", alsa)
        self.assertIn("if (*maxChans > largestBoundedChannelCount)", alsa)
        self.assertNotIn("*maxChans = jmin (*maxChans, 256u);", alsa)
        self.assertNotIn("\n", alsa.replace("\r\n", ""), "the file keeps its CRLF line endings")

        code, out, err = self.fetch()
        self.assertEqual(code, 0, out + err)
        self.assertIn("already in", out)
        self.assertNotIn("applied", out)

        # A marker that no longer matches the patches: unpacked afresh, so each applies once more.
        with open(os.path.join(juce, ".patches"), "w") as f:
            f.write("an older set\n")
        code, out, err = self.fetch()
        self.assertEqual(code, 0, out + err)
        for name in patches:
            self.assertIn("applied " + name, out)
        with open(os.path.join(juce, ALSA), newline="") as f:
            self.assertEqual(f.read().count("snd_pcm_start (inputDevice->handle)"), 1)

    def test_a_patch_added_or_taken_away_unpacks_afresh(self):
        juce = self.use_kept_package()
        code, out, err = self.fetch()
        self.assertEqual(code, 0, out + err)

        # A new patch after the others: all of them again on a fresh tree, the new one last.
        marker = os.path.join(juce, "usr/share/juce/modules/vr-added-by-a-later-patch.txt")
        added = os.path.join(self.root, "patches", "juce", "0099-a-later-fix.patch")
        with open(added, "w") as f:
            f.write("A later fix.\n---\n--- /dev/null\n+++ b/modules/vr-added-by-a-later-patch.txt\n"
                    "@@ -0,0 +1 @@\n+later\n")
        patches = sorted(os.listdir(os.path.join(self.root, "patches", "juce")))
        code, out, err = self.fetch()
        self.assertEqual(code, 0, out + err)
        self.assertEqual([line.split("applied ")[1] for line in out.splitlines() if "applied " in line], patches)
        self.assertTrue(os.path.isfile(marker))
        with open(os.path.join(juce, ALSA), newline="") as f:
            self.assertEqual(f.read().count("snd_pcm_start (inputDevice->handle)"), 1)

        # Taken away again: a fresh tree without what it did.
        os.remove(added)
        code, out, err = self.fetch()
        self.assertEqual(code, 0, out + err)
        self.assertNotIn("0099", out)
        self.assertFalse(os.path.exists(marker))
        with open(os.path.join(juce, ".patches")) as f:
            self.assertEqual([line.split()[1] for line in f], patches[:-1])


if __name__ == "__main__":
    unittest.main()
