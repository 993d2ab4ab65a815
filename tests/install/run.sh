#!/usr/bin/env bash
# Installs the built library under a scratch prefix, then builds and runs a
# program against it twice: with pkg-config and with find_package.
set -euo pipefail
build=$1 source=$2 scratch=$3 sample=$4
rm -rf "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
libdir=$(find "$scratch/prefix" -name 'liboifits.so' -printf '%h\n' | head -n1)
export PKG_CONFIG_PATH=$libdir/pkgconfig LD_LIBRARY_PATH=$libdir
cc -o "$scratch/by-pkg-config" "$source/consumer.c" $(pkg-config --cflags --libs oifits)
"$scratch/by-pkg-config" "$sample" | grep -q "^OIFITS data:"
cmake -S "$source" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/consumer" "$sample" | grep -q "^OIFITS data:"
echo "installed library works with pkg-config and find_package"
