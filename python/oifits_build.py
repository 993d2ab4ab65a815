"""The build backend of `pip install --no-build-isolation .` (see
pyproject.toml): builds the Python 3 module, and the package oifits2 where
the interpreter has numpy, for the interpreter that runs it with the
project's CMake build, and packs oifits.py, _oifits and oifits2/ into a
wheel.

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
               "examples", "python", "python-numpy", "scripts", "src", "tests",
               "tools"]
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
            "Summary: Read, build and write OI-FITS files (oifits: revision 1; "
            "oifits2: both revisions with numpy)\n"
            "Requires-Python: >=3\n" % (NAME, version))


def _build_modules(staging):
    """Builds the modules in a scratch build folder and installs their files
    into staging; whatever else an install puts under its prefix (the
    oifits-plot script: pip makes its own from entry_points.txt) is left
    out."""
    build = tempfile.mkdtemp(prefix="oifits-wheel-")
    prefix = tempfile.mkdtemp(prefix="oifits-prefix-")
    try:
        subprocess.check_call([
            "cmake", "-S", SOURCE, "-B", build,
            "-DOIFITS_TESTS=OFF", "-DOIFITS_BENCH=OFF",
            "-DOIFITS_PYTHON2=OFF", "-DPython3_EXECUTABLE=" + sys.executable,
            "-DOIFITS_PYTHON3_INSTALL_DIR=" + staging,
            "-DOIFITS_NUMPY_PYTHON=" + sys.executable,
            "-DOIFITS_NUMPY_INSTALL_DIR=" + staging])
        # Either module may be skipped (no SWIG; no numpy): build what is.
        subprocess.check_call([
            "cmake", "--build", build, "--parallel", str(os.cpu_count() or 1)])
        for component in ("python3", "oifits2"):
            subprocess.check_call([
                "cmake", "--install", build, "--component", component,
                "--prefix", prefix])
    finally:
        shutil.rmtree(build)
        shutil.rmtree(prefix)


def _staged_files(staging):
    """(name in the wheel, content) of every file under staging."""
    files = []
    for root, dirs, names in os.walk(staging):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files.append((os.path.relpath(path, staging).replace(os.sep, "/"),
                              f.read()))
    return files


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
        _build_modules(staging)
        files = _staged_files(staging)
    finally:
        shutil.rmtree(staging)
    names = [name for name, _ in files]
    has_swig = any(name.startswith("_oifits") for name in names)
    has_numpy = any(name.startswith("oifits2/_core") for name in names)
    if not (has_swig or has_numpy):
        raise RuntimeError("CMake built no Python 3 module (see its output)")
    files.append((dist_info + "/METADATA", _metadata(version).encode()))
    if has_numpy:
        files.append((dist_info + "/entry_points.txt",
                      b"[console_scripts]\noifits-plot = oifits2.plot:main\n"))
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
