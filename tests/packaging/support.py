"""What the packaging tests share: the build's settings, and reading packages and ELF files
with the Debian tools (dpkg, dpkg-deb, readelf)."""

import configparser
import os
import re
import subprocess

SOURCE_DIR = os.environ.get("VR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.environ.get("VR_BUILD_DIR", "")
CPACK = os.environ.get("VR_CPACK", "cpack")
PACKAGE = os.environ.get("VR_PACKAGE_NAME", "vorlan-recorder")
VERSION = os.environ.get("VR_VERSION", "")
DEB_ARCH = os.environ.get("VR_DEB_ARCH", "")
JUCE_MODULES_DIR = os.environ.get("VR_JUCE_MODULES_DIR", "")
WEBSITE_URL = os.environ.get("VR_WEBSITE_URL", "")

# Addresses that stand in for a real one: nothing installed may point at them.
PLACEHOLDER_ADDRESS = re.compile(
    rb"(?:[\w-]+\.)*example\.(?:com|org|net)\b|(?:[\w-]+\.)+(?:invalid|example)\b"
    rb"|hosted_button_id=0+\b", re.I)

APP_ID = "com.quillonaudioware.VorlanRecorder"
DESKTOP_FILE = APP_ID + ".desktop"
METAINFO_FILE = APP_ID + ".metainfo.xml"
ICON_SIZES = (256, 128, 64, 48, 32)

# The ELF machine readelf names for each Debian architecture, and its library folder.
ELF_MACHINES = {"amd64": "Advanced Micro Devices X86-64", "arm64": "AArch64"}
TRIPLETS = {"amd64": "x86_64-linux-gnu", "arm64": "aarch64-linux-gnu"}


def run(cmd, **kwargs):
    """Runs a command, returns its standard output; a failure shows the command's output."""
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            universal_newlines=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s exited with %d:\n%s"
                             % (" ".join(cmd), result.returncode, result.stdout))
    return result.stdout


def require_build_settings(case):
    missing = [name for name, value in (("VR_BUILD_DIR", BUILD_DIR), ("VR_VERSION", VERSION),
                                        ("VR_DEB_ARCH", DEB_ARCH)) if not value]
    if missing:
        case.fail("run through ctest, or set %s" % ", ".join(missing))


def read_desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser["Desktop Entry"]


# ==============================================================================
# ELF files


def elf_machine(path):
    header = run(["readelf", "-h", path])
    return re.search(r"^\s*Machine:\s*(.+?)\s*$", header, re.M).group(1)


def needed_libraries(path):
    """The sonames the dynamic linker loads for the file (DT_NEEDED)."""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run(["readelf", "-d", path]))


def opened_libraries(path):
    """The sonames the program names to dlopen itself: the framework opens its X11
    libraries by soname at run time, and a soname in the binary is such a name."""
    with open(path, "rb") as f:
        data = f.read()
    return sorted({m.decode() for m in re.findall(rb"lib[A-Za-z0-9_+-]+\.so\.[0-9]+", data)})


def section_names(path):
    return re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", run(["readelf", "-S", "-W", path]), re.M)


# ==============================================================================
# Packages


def deb_field(deb, field):
    return run(["dpkg-deb", "-f", deb, field]).strip()


def dependency_names(depends):
    """Package names of a Depends field, alternatives included, without versions."""
    names = set()
    for group in filter(None, (g.strip() for g in depends.split(","))):
        for alternative in group.split("|"):
            names.add(re.match(r"\s*([^\s(:]+)", alternative).group(1))
    return names


def owning_package(path):
    """The package (without architecture) that installed the file, or None. With /lib
    merged into /usr/lib, dpkg may know the file by its other name."""
    other = path[len("/usr"):] if path.startswith("/usr/lib/") else "/usr" + path
    for name in (path, other):
        result = subprocess.run(["dpkg-query", "-S", name], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, universal_newlines=True)
        if result.returncode == 0:
            return result.stdout.split(":", 1)[0].split(",")[0].strip()
    return None


def library_package(soname, arch):
    """The package of the architecture's library with this soname, or None."""
    triplet = TRIPLETS[arch]
    for folder in ("/lib/" + triplet, "/usr/lib/" + triplet, "/lib", "/usr/lib"):
        path = os.path.join(folder, soname)
        if os.path.exists(path):
            package = owning_package(path) or owning_package(os.path.realpath(path))
            if package:
                return package
    return None


def installed_packages():
    """{name: version} of every installed package, named as dpkg and apt name it: bare for
    the machine's own architecture and "all", with ":arch" for multiarch libraries."""
    text = run(["dpkg-query", "-W", "-f", "${binary:Package} ${Version} ${db:Status-Abbrev}\n"])
    return {name: version for name, version, status in (line.split(" ", 2) for line in text.splitlines())
            if status.startswith("ii")}


def dependency_closure(package):
    """Every installed package the package needs, directly or through others (Depends and
    Pre-Depends, every installed alternative, virtual packages through Provides)."""
    text = run(["dpkg-query", "-W", "-f",
                "${Package}\t${db:Status-Abbrev}\t${Depends}, ${Pre-Depends}\t${Provides}\n"])
    depends, providers = {}, {}
    for line in text.splitlines():
        name, status, needs, provides = line.split("\t")
        if not status.startswith("ii"):
            continue
        depends.setdefault(name, set()).update(dependency_names(needs))
        for virtual in dependency_names(provides):
            providers.setdefault(virtual, set()).add(name)
    seen, todo = set(), [package]
    while todo:
        name = todo.pop()
        for real in ({name} if name in depends else set()) | providers.get(name, set()):
            if real not in seen:
                seen.add(real)
                todo.extend(depends[real])
    return seen


# ==============================================================================
# Debian's machine-readable copyright format


def deb822_paragraphs(text):
    """The paragraphs of a deb822 file as lists of (field, value) in order; a value keeps
    its continuation lines, without their leading space."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        fields = []
        for line in block.split("\n"):
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t"):
                if not fields:
                    raise AssertionError("continuation line before any field: %r" % line)
                name, value = fields[-1]
                fields[-1] = (name, value + "\n" + line[1:])
            else:
                name, sep, value = line.partition(":")
                if not sep:
                    raise AssertionError("not a field: %r" % line)
                fields.append((name, value.strip()))
        paragraphs.append(fields)
    return paragraphs


def files_pattern_matches(pattern, path):
    """Whether a Files pattern of the copyright format names the path: * is any run of
    characters, slashes included, and ? any one character."""
    regex = "".join(".*" if c == "*" else "." if c == "?" else re.escape(c) for c in pattern)
    return re.fullmatch(regex, path) is not None


def copyright_licence_of(paragraphs, path):
    """The License short name of the last Files paragraph that names the path, or None."""
    found = None
    for fields in paragraphs:
        field = dict(fields)
        if "Files" in field and any(files_pattern_matches(p, path) for p in field["Files"].split()):
            found = field["License"].split("\n")[0].strip()
    return found
