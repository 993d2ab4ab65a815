#!/usr/bin/env bash
# Installs the package oifits2 away from the build tree and uses it from
# there: imports it, reads the sample and draws its plot with oifits-plot.
#   check_installed.sh cmake PYTHON SCRATCH SAMPLE BUILD
#     cmake --install of the build's component oifits2 under SCRATCH
#   check_installed.sh pip PYTHON SCRATCH SAMPLE SOURCE
#     pip install of the source tree into a virtual environment made with
#     --system-site-packages (where Debian's numpy is seen)
set -euo pipefail
how=$1 python=$2 scratch=$3 sample=$4
rm -rf "$scratch"
mkdir -p "$scratch"
case $how in
  cmake)
    cmake --install "$5" --prefix "$scratch" --component oifits2 >/dev/null
    version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    site=$scratch/lib/python$version/site-packages
    export PYTHONPATH=$site
    plot=("$python" "$scratch/bin/oifits-plot") ;;
  pip)
    "$python" -m venv --system-site-packages "$scratch/venv"
    python=$scratch/venv/bin/python
    "$python" -m pip install --quiet --no-build-isolation --no-index \
      --no-cache-dir --disable-pip-version-check "$5"
    site=$("$python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
    plot=("$scratch/venv/bin/oifits-plot") ;;
esac
cd "$scratch"
"$python" -c '
import sys, oifits2
assert oifits2.__file__.startswith(sys.argv[1]), oifits2.__file__
ds = oifits2.read(sys.argv[2])
assert ds.vis2[0].vis2data.sum() > 0, ds
print("oifits2 imports from " + sys.argv[1])
' "$site" "$sample"
"${plot[@]}" "$sample" -o sample.png
test -s sample.png
