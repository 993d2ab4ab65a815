#!/usr/bin/env bash
# Installs the build under a scratch prefix and imports the module from
# there, away from the build tree.
set -euo pipefail
python=$1 build=$2 scratch=$3 sample=$4
rm -rf "$scratch"
cmake --install "$build" --prefix "$scratch" >/dev/null
site=$(dirname "$(find "$scratch" -name oifits.py | head -n1)")
cd "$scratch"
PYTHONPATH=$site "$python" -c '
import sys, oifits
assert oifits.__file__.startswith(sys.argv[1]), oifits.__file__
o = oifits.OiFits(sys.argv[2])
assert str(o).startswith("OIFITS data:\n"), str(o)
print("module imports from " + sys.argv[1])
' "$site" "$sample"
