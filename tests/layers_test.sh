#!/usr/bin/env bash
# The include check: the tree passes, and a made-up tree with an include
# against the order and a circle is refused with both named.
set -euo pipefail
check=$1
root=$2
python3 "$check" "$root"

fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
mkdir -p "$fake"/src/{base,game,net} "$fake"/protocol "$fake"/vxl
echo '#include "net/network.h"' >"$fake/src/game/camera.cpp"
echo '#include "net/b.h"' >"$fake/src/net/a.h"
echo '#include "net/a.h"' >"$fake/src/net/b.h"
touch "$fake/src/net/network.h"
if out=$(python3 "$check" "$fake"); then
    echo "the check passed a tree that breaks the layers"
    exit 1
fi
echo "$out"
grep -q 'src/game/camera.cpp: includes net/network.h, a higher layer than game' <<<"$out"
grep -q 'include circle: net/a.h -> net/b.h -> net/a.h' <<<"$out"
