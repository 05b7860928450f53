import os
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture(scope="session")
def qz():
    """The qz binary the estimators are compared with: $QZ, else the release build's."""
    path = os.environ.get("QZ", os.path.join(ROOT, "build", "release", "cli", "qz"))
    if not os.access(path, os.X_OK):
        pytest.fail(f"qz is not built at {path} (set QZ to the binary)")
    return path


def run_qz(qz, *args, cwd):
    done = subprocess.run([qz, *args], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, f"qz {' '.join(args)}: exit {done.returncode}\n{done.stderr}"
    return done
