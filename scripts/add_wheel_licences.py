"""Adds the licence notices of the libraries that `auditwheel repair` copied
into a wheel: the copyright file that Debian ships with each package they
came from, and the licence files of the PyPI packages that brought the
others (the OpenBLAS of scipy-openblas32), gathered into THIRD_PARTY_LICENSES
beside the engine's LICENSE in the wheel's .dist-info/licenses/ and named in
its METADATA.

    python3 scripts/add_wheel_licences.py WHEEL

The Debian packages are read from the bill of materials that auditwheel
writes into the wheel (.dist-info/sboms/auditwheel.cdx.json), which names no
PyPI package: those are known by the names of their libraries (PYPI_LIBRARIES)
and read from the interpreter's installed distributions. A copied library
whose notice cannot be found stops the script: the wheel must not carry a
library without its licence. The wheel is rewritten in place, with its
RECORD.
"""

import base64
import hashlib
import importlib.metadata
import json
import os
import pathlib
import re
import sys
import zipfile

NOTICES_NAME = "THIRD_PARTY_LICENSES"
DEBIAN_DOC = pathlib.Path("/usr/share/doc")
RULE = "=" * 79
COMMON_LICENCE = re.compile(r"/usr/share/common-licenses/[A-Za-z0-9.+_-]+")

# The PyPI package that brings a library, by the start of the library's name
# (auditwheel adds a hash to the name of each copy).
PYPI_LIBRARIES = {"libscipy_openblas-": "scipy-openblas32"}

HEADER = f"""\
The shared libraries in zelk_calculations.libs/ were copied into this wheel
from the Debian and PyPI packages named below. Each stays under its own
licence; the notices follow as the packages ship them, one for each set of
packages that share one, and then the full texts of the licences they refer
to.
"""


def copied_packages(sbom):
    """{Debian package: version} of every library auditwheel copied in."""
    packages = {}
    for component in sbom.get("components", []):
        purl = component.get("purl", "")
        if purl.startswith("pkg:pypi/"):
            continue  # the wheel itself
        if not purl.startswith("pkg:deb/"):
            sys.exit(f"error: no licence notice is known for {purl or component.get('name')}")
        packages[component["name"]] = component.get("version", "")
    return packages


def copied_pypi_packages(names):
    """The PyPI packages whose libraries are among the wheel's files `names`."""
    packages = set()
    for name in names:
        if "/" not in name or not name.split("/")[0].endswith(".libs"):
            continue
        library = name.rsplit("/", 1)[1]
        packages.update(package for start, package in PYPI_LIBRARIES.items() if library.startswith(start))
    return sorted(packages)


def pypi_notice(package):
    """The licence files of an installed PyPI package, one after the other."""
    try:
        dist = importlib.metadata.distribution(package)
    except importlib.metadata.PackageNotFoundError:
        sys.exit(f"error: no licence notice for the copied package {package}: it is not installed")
    texts = [dist.read_text(f"licenses/{f}") or dist.read_text(f) for f in dist.metadata.get_all("License-File") or []]
    if not texts or not all(texts):
        sys.exit(f"error: no licence notice for the copied package {package}: its licence files are missing")
    return f"{package} {dist.version}", "\n".join(texts)


def notices_text(packages, pypi_packages=()):
    # Packages built from one source (SuiteSparse, GCC) ship one copyright
    # file: each text appears once, headed by every package that carries it.
    by_text = {}
    for name, version in sorted(packages.items()):
        path = DEBIAN_DOC / name / "copyright"
        if not path.is_file():
            sys.exit(f"error: no licence notice for the copied package {name}: {path} is missing")
        by_text.setdefault(path.read_text(encoding="utf-8"), []).append(f"{name} {version}")
    for package in pypi_packages:
        heading, text = pypi_notice(package)
        by_text.setdefault(text, []).append(heading)
    parts = [HEADER]
    for text, names in by_text.items():
        parts.append(f"{RULE}\n{', '.join(names)}\n{RULE}\n\n{text}")
    # The notices refer to the full licence texts by their place on a Debian
    # system, which the wheel's users do not have: each text comes along once.
    referred = set()
    for text in by_text:
        for match in COMMON_LICENCE.finditer(text):
            path = pathlib.Path(match.group(0).rstrip("."))
            if path.is_file():
                referred.add(path.resolve())  # GPL is a link to GPL-3
    for path in sorted(referred):
        parts.append(f"{RULE}\n{path.name}\n{RULE}\n\n{path.read_text(encoding='utf-8')}")
    return "\n".join(parts).encode("utf-8")


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{name},sha256={digest},{len(data)}"


def with_license_file(metadata, name):
    """METADATA with one more License-File header (headers end at the first empty line)."""
    head, separator, body = metadata.partition(b"\n\n")
    return head + f"\nLicense-File: {name}".encode("utf-8") + separator + body


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    wheel = pathlib.Path(sys.argv[1])
    partial = wheel.with_name(wheel.name + ".partial")
    with zipfile.ZipFile(wheel) as source:
        infos = source.infolist()
        dist_info = next(i.filename.split("/")[0] for i in infos if i.filename.endswith(".dist-info/METADATA"))
        metadata_name = f"{dist_info}/METADATA"
        record_name = f"{dist_info}/RECORD"
        notices_name = f"{dist_info}/licenses/{NOTICES_NAME}"
        if notices_name in source.namelist():
            sys.exit(f"error: {wheel.name} already holds {notices_name}")
        packages = copied_packages(json.loads(source.read(f"{dist_info}/sboms/auditwheel.cdx.json")))
        pypi_packages = copied_pypi_packages(source.namelist())
        notices = notices_text(packages, pypi_packages)

        records = []
        with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as target:
            for info in infos:
                if info.filename == record_name:
                    continue
                data = source.read(info)
                if info.filename == metadata_name:
                    data = with_license_file(data, NOTICES_NAME)
                # The entry's own header: file modes (the libraries' execute
                # bits), date and compression stay as auditwheel wrote them.
                target.writestr(info, data)
                if not info.is_dir():
                    records.append(record_line(info.filename, data))
            target.writestr(notices_name, notices)
            records.append(record_line(notices_name, notices))
            records.append(f"{record_name},,")
            target.writestr(record_name, "\n".join(records) + "\n")
    os.replace(partial, wheel)
    print(f"{wheel.name}: the licence notices of {len(packages) + len(pypi_packages)} copied packages added as "
          f"{NOTICES_NAME}")


if __name__ == "__main__":
    main()
