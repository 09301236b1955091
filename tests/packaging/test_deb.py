"""The Debian package cpack builds, read as dpkg reads it: its fields, its files, and
Depends that name every library the binary loads, also those the framework opens itself.
The package is left in the build folder's packages/."""

import glob
import os
import shutil
import tempfile
import unittest

from support import (BUILD_DIR, CPACK, DEB_ARCH, ELF_MACHINES, PACKAGE, VERSION, deb_field,
                     dependency_names, elf_machine, library_package, needed_libraries,
                     opened_libraries, require_build_settings, run, section_names)
from test_install import expected_tree, files_under

# Libraries the framework can open at run time that the recorder does without.
OPTIONAL_LIBRARIES = {
    "libXss.so.1": "screen-saver control, which the recorder never asks for",
    "libsystemd.so.0": "logind's sleep inhibitor; without it a take records as before",
}


def build_package():
    """Runs cpack in the build folder; returns the path of the .deb it made."""
    packages = os.path.join(BUILD_DIR, "packages")
    for old in glob.glob(os.path.join(packages, "*.deb")):
        os.remove(old)
    run([CPACK, "-G", "DEB"], cwd=BUILD_DIR)
    debs = glob.glob(os.path.join(packages, "*.deb"))
    if len(debs) != 1:
        raise AssertionError("cpack made %s in %s" % (debs or "no package", packages))
    return debs[0]


class DebianPackage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.deb = build_package() if BUILD_DIR else None
        cls.root = tempfile.mkdtemp(prefix="vr-deb-")
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        if cls.deb:
            run(["dpkg-deb", "-x", cls.deb, cls.root])
        cls.binary = os.path.join(cls.root, "usr/bin/VorlanRecorder")

    def setUp(self):
        require_build_settings(self)

    def test_name_version_and_architecture(self):
        self.assertEqual(os.path.basename(self.deb), "%s_%s_%s.deb" % (PACKAGE, VERSION, DEB_ARCH))
        self.assertEqual(deb_field(self.deb, "Package"), PACKAGE)
        self.assertEqual(deb_field(self.deb, "Version"), VERSION)
        self.assertEqual(deb_field(self.deb, "Architecture"), DEB_ARCH)
        self.assertEqual(deb_field(self.deb, "Section"), "sound")
        self.assertTrue(deb_field(self.deb, "Maintainer"))
        self.assertTrue(deb_field(self.deb, "Description").startswith("multichannel audio recorder"))

    def test_holds_the_install_tree_under_usr_with_a_stripped_binary_for_the_architecture(self):
        self.assertEqual(files_under(os.path.join(self.root, "usr")), expected_tree())
        self.assertEqual(elf_machine(self.binary), ELF_MACHINES[DEB_ARCH])
        self.assertNotIn(".debug_info", section_names(self.binary))
        self.assertNotIn(".symtab", section_names(self.binary))

    def test_depends_names_the_package_of_every_library_the_binary_loads(self):
        depends = deb_field(self.deb, "Depends")
        names = dependency_names(depends)
        linked = needed_libraries(self.binary)
        opened = [s for s in opened_libraries(self.binary) if s not in OPTIONAL_LIBRARIES]
        # Both kinds must be there, or this test would check nothing.
        self.assertIn("libasound.so.2", linked)
        self.assertIn("libXinerama.so.1", opened)
        for soname in linked + opened:
            with self.subTest(library=soname):
                package = library_package(soname, DEB_ARCH)
                self.assertIsNotNone(package, "no installed %s package has %s" % (DEB_ARCH, soname))
                self.assertIn(package, names, "Depends: " + depends)
        # dpkg-shlibdeps gives the linked libraries the versions the build needs.
        self.assertRegex(depends, r"\blibc6 \(>= [0-9.]+\)")


if __name__ == "__main__":
    unittest.main()
