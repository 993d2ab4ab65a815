#!/usr/bin/env bash
# Installs a Python module into a scratch folder, away from the build tree
# and from the interpreter's own site-packages, and imports it from there.
#   check_installed.sh cmake PYTHON SCRATCH SAMPLE BUILD COMPONENT
#     cmake --install of the build's component python2 or python3
#   check_installed.sh pip PYTHON SCRATCH SAMPLE SOURCE
#     pip install of the source tree (the Python 3 module)
set -euo pipefail
how=$1 python=$2 scratch=$3 sample=$4
rm -rf "$scratch"
case $how in
  cmake)
    cmake --install "$5" --prefix "$scratch" --component "$6" >/dev/null
    version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    site=$scratch/lib/python$version/site-packages ;;
  pip)
    site=$scratch/site
    "$python" -m pip install --quiet --no-build-isolation --no-index \
      --no-cache-dir --disable-pip-version-check --target "$site" "$5" ;;
esac
cd "$scratch"
PYTHONPATH=$site "$python" -c '
import sys, oifits
assert oifits.__file__.startswith(sys.argv[1]), oifits.__file__
o = oifits.OiFits(sys.argv[2])
assert str(o).startswith("OIFITS data:\n"), str(o)
print("module imports from " + sys.argv[1])
' "$site" "$sample"
