"""The Debian package cpack builds, read as dpkg and lintian read it: its fields, its files,
Depends that name every library the binary loads (also those the framework opens itself),
a hardened binary, and a copyright file that covers everything compiled into it.
The package is left in the build folder's packages/."""

import glob
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from support import (BUILD_DIR, CPACK, DEB_ARCH, ELF_MACHINES, JUCE_MODULES_DIR, PACKAGE,
                     PLACEHOLDER_ADDRESS, SOURCE_DIR, VERSION, copyright_licence_of, deb_field,
                     deb822_paragraphs, dependency_names, elf_machine, library_package,
                     needed_libraries, opened_libraries, owning_package, require_build_settings,
                     run, section_names)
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


    def doc(self, name):
        return os.path.join(self.root, "usr/share/doc", PACKAGE, name)

    def test_lintian_finds_no_error_and_no_warning(self):
        result = subprocess.run(["lintian", "--fail-on", "error,warning", "--info", self.deb],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                universal_newlines=True)
        problems = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual(problems, [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_binary_is_built_with_the_hardening_flags(self):
        self.assertRegex(run(["readelf", "-h", self.binary]), r"Type:\s+DYN\b")
        dynamic = run(["readelf", "-d", "-W", self.binary])
        self.assertRegex(dynamic, r"\(FLAGS_1\).*\bPIE\b", "position-independent executable")
        self.assertRegex(dynamic, r"\(FLAGS(_1)?\).*\bNOW\b", "immediate binding")
        self.assertRegex(run(["readelf", "-l", "-W", self.binary]), r"\bGNU_RELRO\b")
        symbols = imported_functions(self.binary)
        self.assertIn("__stack_chk_fail", symbols, "stack protector")
        fortified = sorted(s for s in symbols if re.fullmatch(r"__\w+_chk", s) and s != "__stack_chk_fail")
        self.assertTrue(fortified, "no fortified C library call (_FORTIFY_SOURCE)")

    def test_changelog_is_compressed_reproducibly_and_names_this_version(self):
        path = self.doc("changelog.gz")
        with open(path, "rb") as f:
            header = f.read(10)
        self.assertEqual(header[:3], b"\x1f\x8b\x08", "gzip, deflated")
        self.assertEqual(header[3] & 0x08, 0, "no file name in the header (gzip -n)")
        self.assertEqual(header[4:8], b"\0\0\0\0", "no time stamp in the header (gzip -n)")
        self.assertEqual(header[8], 2, "compressed at level 9")
        with gzip.open(path, "rb") as f, tempfile.NamedTemporaryFile() as plain:
            plain.write(f.read())
            plain.flush()
            parsed = run(["dpkg-parsechangelog", "-l", plain.name])
        self.assertRegex(parsed, r"(?m)^Source: %s$" % re.escape(PACKAGE))
        self.assertRegex(parsed, r"(?m)^Version: %s$" % re.escape(VERSION), "the newest entry is this version")
        self.assertRegex(parsed, r"(?m)^Maintainer: %s$" % re.escape(deb_field(self.deb, "Maintainer")))

    def test_copyright_is_machine_readable_and_covers_what_the_binary_holds(self):
        with open(self.doc("copyright"), encoding="utf-8") as f:
            paragraphs = deb822_paragraphs(f.read())
        header = dict(paragraphs[0])
        self.assertEqual(header.get("Format"),
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        files = [dict(p) for p in paragraphs[1:] if "Files" in dict(p)]
        texts = {dict(p)["License"].split("\n")[0]: dict(p)["License"]
                 for p in paragraphs[1:] if "Files" not in dict(p)}
        self.assertEqual(files[0]["Files"], "*")
        self.assertEqual(files[0]["License"], "AGPL-3+", "the recorder's own licence")
        for paragraph in files:
            with self.subTest(files=paragraph["Files"]):
                self.assertTrue(paragraph.get("Copyright"))
                licence = paragraph["License"]
                for name in re.split(r"\s+(?:and|or)\s+", licence.split("\n")[0]):
                    # A licence's text is either in the paragraph or in one of its own.
                    self.assertTrue("\n" in licence or "\n" in texts.get(name, ""),
                                    "no text for the licence %s" % name)

        compiled = compiled_framework_sources()
        self.assertTrue(any(p.startswith("juce_core/") for p in compiled), "no JUCE source found")
        debian = debian_framework_copyright()
        for relative in compiled:
            with self.subTest(source=relative):
                ours = copyright_licence_of(paragraphs, "third_party/juce/usr/share/juce/modules/" + relative)
                self.assertIsNotNone(ours, "not covered by the copyright file")
                if debian is not None:
                    self.assertEqual(ours, copyright_licence_of(debian, "modules/" + relative),
                                     "the licence Debian's JUCE package gives the file")

        for path in embedded_files_from_elsewhere():
            with self.subTest(embedded=path):
                package = owning_package(path)
                self.assertIsNotNone(package, "no package installed %s" % path)
                with open("/usr/share/doc/%s/copyright" % package, encoding="utf-8") as f:
                    theirs = dict(deb822_paragraphs(f.read())[1])["License"]
                ours = [p for p in files if os.path.basename(path) in p["Files"].split()]
                self.assertEqual(len(ours), 1, "one paragraph names %s" % os.path.basename(path))
                self.assertEqual(ours[0]["License"].lower(), theirs.lower(), "the licence of " + package)

    def test_nothing_installed_points_at_a_placeholder_address(self):
        found = []
        for folder, _, names in os.walk(self.root):
            for name in names:
                path = os.path.join(folder, name)
                opener = gzip.open if name.endswith(".gz") else open
                with opener(path, "rb") as f:
                    found += ["%s: %s" % (os.path.relpath(path, self.root), m.group().decode())
                              for m in PLACEHOLDER_ADDRESS.finditer(f.read())]
        for field in ("Maintainer", "Homepage"):
            value = run(["dpkg-deb", "-f", self.deb, field]).strip()
            found += ["%s: %s" % (field, m.group().decode())
                      for m in PLACEHOLDER_ADDRESS.finditer(value.encode())]
        self.assertEqual(found, [])


def imported_functions(path):
    """The names of the functions the binary takes from shared libraries."""
    names = set()
    for line in run(["readelf", "--dyn-syms", "-W", path]).splitlines():
        columns = line.split()
        if len(columns) >= 8 and columns[3] == "FUNC" and columns[6] == "UND":
            names.add(columns[7].split("@")[0])
    return names


def compiled_framework_sources():
    """Every JUCE file that went into the framework library (the compiler's dependency
    files), relative to the modules folder."""
    modules = os.path.normpath(JUCE_MODULES_DIR) + os.sep
    sources = set()
    for depfile in glob.glob(os.path.join(BUILD_DIR, "CMakeFiles", "vr_juce.dir", "**", "*.o.d"),
                             recursive=True):
        with open(depfile, encoding="utf-8") as f:
            for path in f.read().replace("\\\n", " ").split()[1:]:
                path = os.path.normpath(os.path.join(BUILD_DIR, path))
                if path.startswith(modules):
                    sources.add(path[len(modules):])
    return sorted(sources)


def debian_framework_copyright():
    """The paragraphs of Debian's copyright file of the JUCE sources, or None when the
    modules are not Debian's."""
    beside = os.path.join(JUCE_MODULES_DIR, "..", "..", "doc", "juce-modules-source-data", "copyright")
    for path in (beside, "/usr/share/doc/juce-modules-source-data/copyright"):
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                return deb822_paragraphs(f.read())
    print("no Debian copyright file for the JUCE modules in %s: their licences are not compared"
          % JUCE_MODULES_DIR)
    return None


def embedded_files_from_elsewhere():
    """The files embedded in the binary that come from outside the source tree (the font)."""
    with open(os.path.join(BUILD_DIR, "generated", "BinaryData", "manifest.cmake"), encoding="utf-8") as f:
        files = re.search(r'BINARYDATA_FILES "([^"]*)"', f.read()).group(1).split(";")
    source = os.path.realpath(SOURCE_DIR) + os.sep
    return [p for p in files if not os.path.realpath(p).startswith(source)]


if __name__ == "__main__":
    unittest.main()
