"""Builds the _geodex extension through the project's own CMake build, so that its C++
sources, their flags and the version are written once, in the CMakeLists.txt files, for pip
and for the test suite alike. Everything else about the package is in pyproject.toml."""

import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
CMAKE_MINIMUM = (3, 25)


def project_version() -> str:
    """The version in the top CMakeLists.txt's project() call."""
    try:
        text = (ROOT / "CMakeLists.txt").read_text()
    except FileNotFoundError:
        sys.exit(f"geodex: no {ROOT / 'CMakeLists.txt'}: build from a clone of the repository, "
                 "whose C++ sources lie beside the python folder")
    found = re.search(r"^project\(geodex\s+VERSION\s+([0-9.]+)", text, re.MULTILINE)
    if not found:
        sys.exit("geodex: no project(geodex VERSION ...) in CMakeLists.txt")
    return found.group(1)


def usable_cmake() -> bool:
    cmake = shutil.which("cmake")
    if cmake is None:
        return False
    run = subprocess.run([cmake, "--version"], capture_output=True, text=True)
    found = re.search(r"(\d+)\.(\d+)", run.stdout)
    return bool(found) and (int(found.group(1)), int(found.group(2))) >= CMAKE_MINIMUM


class CMakeBuild(build_ext):
    """Configures the project with only the module switched on and builds its target."""

    def build_extension(self, ext: Extension) -> None:
        # One CMake build folder per interpreter: a cache made for another would keep it.
        interpreter = hashlib.sha1(os.fsencode(sys.executable)).hexdigest()[:12]
        build = pathlib.Path(self.build_temp).resolve() / f"cmake-{interpreter}"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DGEODEX_BUILD_PYTHON=ON", "-DGEODEX_BUILD_PROGRAMS=OFF",
            "-DGEODEX_BUILD_TESTS=OFF", "-DGEODEX_BUILD_BENCH=OFF", "-DGEODEX_INSTALL=OFF",
        ]
        try:
            import pybind11

            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass  # CMake looks for the distribution's pybind11 (pybind11-dev) itself
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 6))
        subprocess.run(["cmake", "--build", str(build), "--target", "_geodex", "-j", jobs],
                       check=True)
        built = build / "python" / "geodex" / os.path.basename(self.get_ext_filename(ext.name))
        if not built.exists():
            sys.exit(f"geodex: CMake did not build {built}: are the Python headers "
                     "(python3-dev) and pybind11 there? See the CMake output above")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[Extension("geodex._geodex", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Only where no CMake of the version the project needs is there already.
    setup_requires=[] if usable_cmake() else ["cmake>=%d.%d" % CMAKE_MINIMUM],
)
