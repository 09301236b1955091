"""The package on this machine: apt installs it, the menu entry's command starts the
installed recorder on a virtual desktop, and removing the package leaves the machine's
packages and shared folders as they were. Changes the system: ctest runs it alone with
respect to every other start of the application (RESOURCE_LOCK vr_app)."""

import glob
import os
import shutil
import subprocess
import sys
import unittest

from support import (BUILD_DIR, DEB_ARCH, DESKTOP_FILE, PACKAGE, SOURCE_DIR, TRIPLETS,
                     dependency_closure, installed_packages, owning_package, read_desktop_entry,
                     require_build_settings, run)

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from harness import APP_TITLE, E2ETestCase, as_root, refusal  # noqa: E402

APT = ["apt-get", "-y", "-o", "DPkg::Lock::Timeout=600", "--no-install-recommends"]
SHARED_FOLDERS = ("/usr/share/applications", "/usr/share/metainfo", "/usr/share/icons/hicolor")


def shared_files():
    """Every file under the desktop's shared folders: menu entries, metainfo, icons and
    the caches that packages' triggers rebuild."""
    found = set()
    for folder in SHARED_FOLDERS:
        for d, _, names in os.walk(folder):
            found.update(os.path.join(d, n) for n in names)
    return found


def mapped_libraries(pid):
    """The shared libraries from the standard library folders that the process has loaded.
    Plug-ins in sub-folders (ALSA's, the C library's converters) follow the machine's own
    configuration, not the program."""
    folders = {"/lib/" + TRIPLETS[DEB_ARCH], "/usr/lib/" + TRIPLETS[DEB_ARCH]}
    with open("/proc/%d/maps" % pid) as f:
        paths = {line.split()[-1] for line in f if ".so" in line}
    return sorted(p for p in paths if os.path.dirname(p) in folders)


class InstalledPackage(E2ETestCase):

    def setUp(self):
        require_build_settings(self)
        allowed = as_root(["true"])
        if allowed.returncode != 0:
            self.skipTest("installing a package needs root: " + refusal(allowed))
        native = run(["dpkg", "--print-architecture"]).strip()
        self.assertEqual(DEB_ARCH, native, "only a package of this machine's architecture installs here")
        self.assertFalse(self.installed(), "%s is installed already; remove it first (apt-get purge %s)"
                         % (PACKAGE, PACKAGE))
        debs = glob.glob(os.path.join(BUILD_DIR, "packages", "%s_*_%s.deb" % (PACKAGE, DEB_ARCH)))
        self.assertEqual(len(debs), 1, "the package test (packaging.deb) makes the package first")
        self.deb = debs[0]

    @staticmethod
    def installed():
        """Whether the package of this architecture is installed (dpkg takes "name:arch" for
        a native package too, though it lists it by the bare name)."""
        result = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}",
                                 "%s:%s" % (PACKAGE, DEB_ARCH)], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, universal_newlines=True)
        return result.returncode == 0 and result.stdout.startswith("ii")

    @staticmethod
    def apt(*args):
        """apt-get with root's rights; the CompletedProcess."""
        return as_root(APT + list(args), variables={"DEBIAN_FRONTEND": "noninteractive"})

    def restore(self):
        """Purges the package and whatever apt brought along with it."""
        for packages in ([PACKAGE], self.brought):
            if packages:
                self.apt("purge", *packages)

    def test_installs_starts_from_its_menu_entry_and_removes_without_a_trace(self):
        packages_before, files_before = installed_packages(), shared_files()
        self.brought = []
        self.addCleanup(self.restore)

        done = self.apt("install", self.deb)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertTrue(self.installed())
        self.brought = sorted(name for name in set(installed_packages()) - set(packages_before)
                              if name.split(":")[0] != PACKAGE)
        run(["dpkg", "--audit"])
        self.assertEqual(owning_package("/usr/bin/VorlanRecorder"), PACKAGE)

        # Started as the menu starts it: the entry's command, found through PATH.
        entry = read_desktop_entry("/usr/share/applications/" + DESKTOP_FILE)
        command = shutil.which(entry["Exec"].split()[0], path="/usr/local/bin:/usr/bin:/bin")
        self.assertEqual(command, "/usr/bin/VorlanRecorder")
        app = self.start_app(binary=command)
        window = app.main_window()
        self.assertEqual(window.title(), APP_TITLE)
        self.assertEqual(os.readlink("/proc/%d/exe" % app.pid), "/usr/bin/VorlanRecorder")
        # The desktop matches the window to its menu entry by the window's class.
        self.assertIn('"%s"' % entry["StartupWMClass"],
                      self.x.tool(["xprop", "-id", str(window.id), "WM_CLASS"]))

        # Everything it loaded comes with the package's dependencies.
        needed = dependency_closure(PACKAGE)
        loaded = mapped_libraries(app.pid)
        self.assertTrue(any("libXinerama.so" in p for p in loaded), loaded)
        for path in loaded:
            with self.subTest(library=path):
                self.assertIn(owning_package(path), needed)
        window.close()
        self.assertEqual(app.wait_exit(), 0)

        done = self.apt("purge", PACKAGE)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.restore()
        after = installed_packages()
        self.assertFalse(self.installed())
        self.assertEqual({p: v for p, v in after.items() if packages_before.get(p) != v},
                         {}, "packages installed or changed")
        self.assertEqual(sorted(set(packages_before) - set(after)), [], "packages removed")
        self.assertEqual(shared_files(), files_before)
        self.assertFalse(os.path.exists("/usr/bin/VorlanRecorder"))


if __name__ == "__main__":
    unittest.main()
