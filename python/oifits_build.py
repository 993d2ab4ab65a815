"""The build backend of `pip install --no-build-isolation .` (see
pyproject.toml): builds the Python 3 module for the interpreter that runs it
with the project's CMake build, and packs oifits.py and _oifits into a wheel.

It needs only the standard library, CMake and the project's build
dependencies, so that no package index is needed."""

import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "oifits"
# What the source distribution holds: what the CMake build reads.
SDIST_PATHS = ["CMakeLists.txt", "README.md", "pyproject.toml", "cmake",
               "examples", "python", "scripts", "src", "tests", "tools"]
# Fixed time stamp and modes make the archives reproducible.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


def _version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(oifits VERSION ([0-9.]+)",
                         f.read()).group(1)


def _wheel_tag():
    """This interpreter, its ABI and its platform."""
    if sys.version_info[0] < 3 or sys.implementation.name != "cpython":
        raise RuntimeError("pip builds the oifits module for CPython 3 only")
    python = "cp%d%d" % sys.version_info[:2]
    abi = "cp" + sysconfig.get_config_var("SOABI").split("-")[1]
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return "%s-%s-%s" % (python, abi, platform)


def _metadata(version):
    return ("Metadata-Version: 2.1\n"
            "Name: %s\n"
            "Version: %s\n"
            "Summary: Read, build and write OI-FITS (revision 1) files\n"
            "Requires-Python: >=3\n" % (NAME, version))


def _build_module(staging):
    """Builds the module in a scratch build folder and installs its files
    into staging."""
    build = tempfile.mkdtemp(prefix="oifits-wheel-")
    try:
        subprocess.check_call([
            "cmake", "-S", SOURCE, "-B", build,
            "-DOIFITS_TESTS=OFF", "-DOIFITS_BENCH=OFF",
            "-DOIFITS_PYTHON2=OFF", "-DPython3_EXECUTABLE=" + sys.executable,
            "-DOIFITS_PYTHON3_INSTALL_DIR=" + staging])
        subprocess.check_call([
            "cmake", "--build", build, "--target", "oifits_python3",
            "--parallel", str(os.cpu_count() or 1)])
        subprocess.check_call([
            "cmake", "--install", build, "--component", "python3"])
    finally:
        shutil.rmtree(build)


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest())
    return "%s,sha256=%s,%d\n" % (name, digest.rstrip(b"=").decode(),
                                  len(data))


def build_wheel(wheel_directory, config_settings=None,
                metadata_directory=None):
    version = _version()
    tag = _wheel_tag()
    dist_info = "%s-%s.dist-info" % (NAME, version)
    staging = tempfile.mkdtemp(prefix="oifits-staging-")
    try:
        _build_module(staging)
        files = []
        for name in sorted(os.listdir(staging)):
            with open(os.path.join(staging, name), "rb") as f:
                files.append((name, f.read()))
    finally:
        shutil.rmtree(staging)
    if not any(name.startswith("_oifits") for name, _ in files):
        raise RuntimeError("CMake built no Python 3 module (see its output)")
    files.append((dist_info + "/METADATA", _metadata(version).encode()))
    files.append((dist_info + "/WHEEL", (
        "Wheel-Version: 1.0\nGenerator: oifits_build\n"
        "Root-Is-Purelib: false\nTag: %s\n" % tag).encode()))
    record = "".join(_record_line(name, data) for name, data in files)
    files.append((dist_info + "/RECORD",
                  (record + dist_info + "/RECORD,,\n").encode()))

    wheel_name = "%s-%s-%s.whl" % (NAME, version, tag)
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files:
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def _sdist_filter(info):
    if "__pycache__" in info.name or info.name.endswith(".pyc"):
        return None
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    info.mtime = 0
    return info


def build_sdist(sdist_directory, config_settings=None):
    base = "%s-%s" % (NAME, _version())
    sdist_name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, sdist_name), "w:gz",
                      format=tarfile.PAX_FORMAT) as sdist:
        for path in SDIST_PATHS:
            sdist.add(os.path.join(SOURCE, path), arcname=base + "/" + path,
                      filter=_sdist_filter)
        info = tarfile.TarInfo(base + "/PKG-INFO")
        metadata = _metadata(_version()).encode()
        info.size = len(metadata)
        info.mode = 0o644
        sdist.addfile(info, io.BytesIO(metadata))
    return sdist_name
