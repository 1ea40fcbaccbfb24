#!/usr/bin/env bash
# Builds every shipped preset in Release (win32, win64, win-arm64, linux,
# linux-aarch64)
# and packs them into build/release/: Velmar-<version>.zip, the Debian
# packages libvelmar1_<version>_amd64.deb and libvelmar-dev_<version>_amd64.deb,
# and SHA256SUMS naming all three. Then tests them from the outside (the zip
# unpacked by several tools and consumed by C hosts natively, with the
# aarch64 cross compiler and with both mingw-w64 toolchains, the aarch64 ones
# under qemu-user and the Windows ones under Wine; the packages checked by
# lintian, unpacked into a throwaway root and consumed from there).
#
# Last, it shows that the release follows from the source alone: a copy of
# the source in another folder is built again (without its tests) and every
# archive must come out byte for byte the same, as sha256sum --check sees it
# against the first build's SHA256SUMS.
# Time stamps come from SOURCE_DATE_EPOCH, the commit's time unless set.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH

# build_release FOLDER [CMAKE_OPTION...]: every preset, then the release, in
# the source tree at FOLDER.
build_release() {
    local folder=$1
    shift
    for preset in win32 win64 win-arm64 linux linux-aarch64; do
        echo "== $preset ($folder)"
        (cd "$folder" && cmake --preset "$preset" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null &&
            cmake --build --preset "$preset" -- -j6)
    done
    echo "== release ($folder)"
    (cd "$folder" && cmake --preset release "$@" >/dev/null && cmake --build --preset release)
}

build_release .
ctest --preset release

# The second build: the same files, at another path, at another time.
copy=build/reproduce/source
rm -rf build/reproduce
mkdir -p "$copy"
# The tracked files as they are in this tree (leaving out any deleted here).
git ls-files -z | xargs -0 sh -c 'for f; do if [ -e "$f" ]; then printf "%s\0" "$f"; fi; done' files |
    xargs -0 cp --parents --no-dereference -t "$copy"
build_release "$copy" -DVELMAR_TESTS=OFF -DVELMAR_BENCHMARKS=OFF
# Every archive of the second build must match the first's SHA256SUMS; where
# one does not, diffoscope names the files inside it that differ.
first=$(pwd)/build/release
if ! (cd "$copy/build/release" && sha256sum --check --strict "$first/SHA256SUMS"); then
    echo "The second build differs from the first:" >&2
    while read -r _ name; do
        diffoscope "$first/$name" "$copy/build/release/$name" >&2 || true
    done <"$first/SHA256SUMS"
    exit 1
fi

echo
ls -l build/release/*.zip build/release/*.deb
echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
cat build/release/SHA256SUMS
