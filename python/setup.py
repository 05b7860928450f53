"""Builds kelva._core from the library and interpreter sources one level up.

    pip install --no-build-isolation ./python

Everything comes from Debian's packages: setuptools, pip, pybind11
(python3-pybind11, pybind11-dev), nlohmann-json (nlohmann-json3-dev) and
python3-dev for the headers.
"""

import os
from glob import glob

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def sources():
    found = [os.path.join(HERE, "src", "kelva_core.cpp")]
    # As the CMake lists of these directories glob them (interp/ and its
    # phases' folders), without the tests' recording backend.
    for part in ("kelva", "interp", "interp/read", "interp/train", "interp/test",
                 "interp/outputs", "interp/predict", "platform"):
        found += sorted(p for p in glob(os.path.join(ROOT, part, "*.cpp"))
                        if p != os.path.join(ROOT, "platform", "recording.cpp"))
    if len(found) < 4:
        raise SystemExit("kelva: the C++ sources are not at " + ROOT)
    return found


# The sources compile in parallel; KELVA_BUILD_JOBS (or NPY_NUM_BUILD_JOBS)
# sets how many at once.
ParallelCompile("KELVA_BUILD_JOBS", default=min(4, os.cpu_count() or 1)).install()

extension = Pybind11Extension(
    "kelva._core",
    sources(),
    include_dirs=[ROOT],
    cxx_std=20,
    # Compiled as qz's release build is (-O2, which Python's flags give,
    # without their -fwrapv and stack protector), so that a fit takes the
    # time `qz run` takes.
    # Thread-local data in the static block that every thread gets when it
    # starts (a start that finds no memory fails there, as an error), not
    # taken on a thread's first use, where a failure aborts the process.
    extra_compile_args=["-fno-wrapv", "-fno-stack-protector", "-fno-semantic-interposition", "-ftls-model=initial-exec",
                        "-Wall", "-Wextra"],
)

setup(
    name="kelva",
    version="0.1.0",
    description="scikit-learn estimators over adaptive logic trees, identical to qz",
    packages=["kelva"],
    ext_modules=[extension],
    cmdclass={"build_ext": build_ext},
    python_requires=">=3.9",
    install_requires=["numpy", "scikit-learn"],
    zip_safe=False,
)
