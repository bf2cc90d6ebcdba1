"""Installs the python component of a build tree into a fresh prefix and imports it from
there, away from the build and source trees.

    check_install.py CMAKE BUILD_DIR PREFIX PACKAGE_DIR
"""

import os
import shutil
import subprocess
import sys

cmake, build_dir, prefix, package_dir = sys.argv[1:]
shutil.rmtree(prefix, ignore_errors=True)
subprocess.run([cmake, "--install", build_dir, "--prefix", prefix, "--component", "python"],
               check=True, stdout=subprocess.DEVNULL)
site = os.path.join(prefix, package_dir)
probe = ("import geodex, geodex.enrich; print(geodex.__file__); "
         "print(geodex.Database.lookup.__doc__.splitlines()[0])")
run = subprocess.run([sys.executable, "-c", probe], cwd="/", capture_output=True, text=True,
                     env={"PATH": os.environ.get("PATH", ""), "PYTHONPATH": site})
print(run.stdout, run.stderr, sep="")
assert run.returncode == 0
assert run.stdout.startswith(os.path.join(site, "geodex", "__init__.py")), run.stdout
shutil.rmtree(prefix)
