"""`cmake --install` into a throw-away prefix: exactly the binary and its manual page, the menu
entry, its icons, the AppStream entry and the package's documentation, each valid for the
desktop's own tools and pointing at the others."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

from support import (APP_ID, BUILD_DIR, DEB_ARCH, DESKTOP_FILE, ELF_MACHINES, ICON_SIZES,
                     METAINFO_FILE, PACKAGE, PLACEHOLDER_ADDRESS, SOURCE_DIR, VERSION, WEBSITE_URL,
                     elf_machine, read_desktop_entry, require_build_settings, run)


def expected_tree():
    """The files under the prefix, relative to it."""
    files = ["bin/VorlanRecorder",
             "share/applications/" + DESKTOP_FILE,
             "share/metainfo/" + METAINFO_FILE,
             "share/man/man1/VorlanRecorder.1.gz"]
    files += ["share/doc/%s/%s" % (PACKAGE, name) for name in ("changelog.gz", "copyright", "screenshot.png")]
    files += ["share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in ICON_SIZES]
    return sorted(files)


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder)
                  for d, _, names in os.walk(folder) for f in names)


def png_header(path):
    """(width, height, bit depth, colour type) of a PNG file."""
    with open(path, "rb") as f:
        head = f.read(33)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG file" % path)
    return struct.unpack(">IIBB", head[16:26])


class InstalledTree(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = tempfile.mkdtemp(prefix="vr-install-")
        cls.addClassCleanup(shutil.rmtree, cls.prefix, ignore_errors=True)
        if BUILD_DIR:
            run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix])

    def setUp(self):
        require_build_settings(self)

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def desktop_entry(self):
        return read_desktop_entry(self.path("share/applications/" + DESKTOP_FILE))

    def test_exactly_the_binary_entry_icons_and_metainfo_are_installed(self):
        self.assertEqual(files_under(self.prefix), expected_tree())
        binary = self.path("bin/VorlanRecorder")
        self.assertTrue(os.access(binary, os.X_OK))
        self.assertEqual(elf_machine(binary), ELF_MACHINES[DEB_ARCH])

    def test_menu_entry_is_valid_and_names_the_installed_binary_and_icon(self):
        path = self.path("share/applications/" + DESKTOP_FILE)
        result = subprocess.run(["desktop-file-validate", path], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, universal_newlines=True)
        self.assertEqual((result.returncode, result.stdout), (0, ""), "desktop-file-validate")

        entry = self.desktop_entry()
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Vorlan Recorder")
        self.assertTrue(entry["Comment"])
        self.assertEqual(entry["Categories"], "AudioVideo;Audio;Recorder;")
        self.assertEqual(entry["Terminal"], "false")
        self.assertEqual(entry["X-GNOME-SingleWindow"], "true", "one main window")
        # The menu starts the command through PATH; the prefix's bin folder is on it.
        command = entry["Exec"].split()[0]
        self.assertEqual(shutil.which(command, path=self.path("bin")), self.path("bin/VorlanRecorder"))
        for size in ICON_SIZES:
            icon = self.path("share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, entry["Icon"]))
            self.assertTrue(os.path.isfile(icon), icon)

    def test_metainfo_is_valid_and_matches_the_entry_and_the_version(self):
        path = self.path("share/metainfo/" + METAINFO_FILE)
        run(["appstreamcli", "validate", "--no-net", "--explain", path])
        # The tree as a software centre reads it: metainfo, its desktop entry and the icons together.
        run(["appstreamcli", "validate-tree", "--no-net", "--explain", self.prefix])

        component = ET.parse(path).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("name"), self.desktop_entry()["Name"])
        launchable = component.find("launchable")
        self.assertEqual((launchable.get("type"), launchable.text), ("desktop-id", DESKTOP_FILE))
        self.assertEqual(component.findtext("provides/binary"), self.desktop_entry()["Exec"].split()[0])
        self.assertEqual(component.find("content_rating").get("type"), "oars-1.1")
        self.assertTrue(component.findall("description/p"))
        # The homepage is the address the logo opens, and there is none where none is set.
        self.assertEqual(component.findtext("url[@type='homepage']"), WEBSITE_URL or None)
        newest = component.find("releases/release")
        self.assertEqual(newest.get("version"), VERSION, "the newest release is this version")
        self.assertRegex(newest.get("date"), r"^\d{4}-\d\d-\d\d$")
        self.assertTrue(newest.findtext("description/p").strip(), "the release says what it brings")
        for screenshot in component.findall("screenshots/screenshot/image"):
            self.assertRegex(screenshot.text, r"^https://")
            self.assertIsNone(PLACEHOLDER_ADDRESS.search(screenshot.text.encode()))

    def test_manual_page_formats_without_a_warning_and_names_the_binary(self):
        path = self.path("share/man/man1/VorlanRecorder.1.gz")
        result = subprocess.run(["man", "--warnings", "-l", "-Tutf8", "-Z", path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                universal_newlines=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        text = run(["man", "-l", path], env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"))
        self.assertRegex(text, r"(?m)^NAME\n\s+VorlanRecorder\s+-\s+multichannel")

    def test_icons_are_square_rgba_pngs_of_their_folder_size(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                path = self.path("share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, APP_ID))
                self.assertEqual(png_header(path), (size, size, 8, 6))


class CommittedIcons(unittest.TestCase):
    """packaging/icons are generated; they must be what the script draws now."""

    def test_icons_are_exactly_what_make_icons_draws(self):
        folder = tempfile.mkdtemp(prefix="vr-icons-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        run([sys.executable, os.path.join(SOURCE_DIR, "packaging", "make-icons.py"), folder])
        committed = os.path.join(SOURCE_DIR, "packaging", "icons")
        self.assertEqual(files_under(folder), files_under(committed))
        for name in files_under(folder):
            with self.subTest(icon=name):
                with open(os.path.join(folder, name), "rb") as drawn, \
                     open(os.path.join(committed, name), "rb") as kept:
                    self.assertTrue(drawn.read() == kept.read(),
                                    "packaging/icons/%s differs: run packaging/make-icons.py" % name)


if __name__ == "__main__":
    unittest.main()
