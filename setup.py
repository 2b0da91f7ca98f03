"""Builds the velk2 package with the project's CMake: the library, the host kit
(load_scenario uses it) and the pybind11 module, but not the scenario runner;
then lays out the package with the library beside the module. VELK2_JOBS sets the build's parallelism (default 4)."""

import os
import pathlib
import shutil
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, extension):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(
            ["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DVELK2_BUILD_TESTS=OFF", "-DVELK2_BUILD_BENCH=OFF", "-DVELK2_BUILD_EXAMPLES=OFF",
             "-DVELK2_BUILD_VALIDATION=OFF", "-DVELK2_BUILD_TOOLS=OFF", "-DVELK2_BUILD_PYTHON=ON",
             "-DVELK2_PYTHON_BESIDE=ON",
             f"-DPython3_EXECUTABLE={os.path.realpath(shutil.which('python3') or '/usr/bin/python3')}"],
            check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "velk2_python", "-j",
                        os.environ.get("VELK2_JOBS", "4")], check=True)
        package = pathlib.Path(self.get_ext_fullpath(extension.name)).parent
        package.mkdir(parents=True, exist_ok=True)
        built = build / "python" / "velk2"
        for module in built.glob("_velk2*.so"):
            shutil.copy2(module, package / module.name)
        # The module finds the library, by its soname, beside itself ($ORIGIN).
        shutil.copy2(build / "src" / "libvelk2.so.0", package / "libvelk2.so.0", follow_symlinks=True)


setup(
    packages=["velk2"],
    package_dir={"velk2": "python/velk2"},
    ext_modules=[Extension("velk2._velk2", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
