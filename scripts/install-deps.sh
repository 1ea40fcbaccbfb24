#!/usr/bin/env bash
# Installs, on Debian 12, whatever building and testing Velmar needs and the
# machine lacks: CMake and Ninja, the native compiler, Debian's mingw-w64
# cross compilers for 32-bit and 64-bit Windows, Wine with 32-bit support
# (which needs the i386 architecture) and 64-bit support, Debian's cross
# compiler for 64-bit Arm Linux and qemu-user to run its programs, LLVM 16's
# clang, lld and tools (the DLLs' linker, the MSVC-style linkers, and the
# compiler for 64-bit Arm Windows, with scripts/install-windows-arm64.sh for
# its Wine and runtimes), GoogleTest's source,
# pefile and pyelftools (for the DLL's and libvelmar.so's tables), the clang
# tools, and what the benchmark programs build against (Google Benchmark, the
# Boehm collector); for the release, bsdtar, 7-Zip, strip-nondeterminism,
# dpkg-dev, debhelper, lintian and diffoscope; for the examples, LuaJIT,
# Node.js and npm, and the Node.js example's koffi from npm (npm ci, into
# examples/node/node_modules). With --bench, also matplotlib for
# scripts/run-bench.sh's chart.
# Packages already present are left alone. Run as root.
#
# apt's and dpkg's own output, hundreds of lines, goes to a log file; this
# script says what it installs and where that log is, and shows the log's
# end when something fails.
set -euo pipefail

packages=(
    cmake ninja-build g++ googletest
    g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
    wine wine32:i386 wine64
    clang-16 lld-16 llvm-16              # lld links the DLLs; clang-cl, lld-link and llvm-dlltool the MSVC-style hosts
    g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user
    python3 python3-pefile python3-pyelftools
    clang-format clang-tidy
    unzip libarchive-tools 7zip pkg-config    # the release bundle's tests unpack and consume it
    dpkg-dev debhelper lintian           # the Debian packages: dpkg-buildpackage, and their check
    strip-nondeterminism                 # the release zip's entries sorted, its owners cleared
    diffoscope-minimal                   # names what differs between two builds of the release
    luajit                               # the LuaJIT example
    libbenchmark-dev libgc-dev
    clang-16 lld-16 llvm-16 make bzip2 xz-utils  # Velmar.dll for Arm64 Windows, and its runtimes
)
if [ "${1-}" = --bench ]; then
    packages+=(python3-matplotlib)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
# Node.js may come from elsewhere than Debian, with npm inside it.
for command in node npm; do
    if ! command -v "$command" >/dev/null; then
        missing+=("$([ "$command" = node ] && echo nodejs || echo npm)")
    fi
done

# The Node.js example's koffi, exactly as examples/node/package-lock.json pins it.
install_node_example() {
    local example
    example="$(cd "$(dirname "$0")/.." && pwd)/examples/node"
    if [ ! -f "$example/node_modules/koffi/package.json" ]; then
        echo "Installing the Node.js example's koffi (npm ci in $example)"
        (cd "$example" && npm ci --no-audit --no-fund --loglevel=error)
    fi
}
# Arm64 Windows: Debian's arm64 Wine unpacked, its prefix and the
# aarch64-w64-mingw32 runtimes, cached outside the tree; nothing when complete.
install_windows_arm64() {
    "$(dirname "$0")/install-windows-arm64.sh"
}
if [ ${#missing[@]} -eq 0 ]; then
    install_node_example
    install_windows_arm64
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "These packages are missing; run this script as root to install them:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi

log_dir="$(cd "$(dirname "$0")/.." && pwd)/build"
if mkdir -p "$log_dir" 2>/dev/null && [ -w "$log_dir" ]; then
    log="$log_dir/install-deps.log"
    : >"$log"
else
    log=$(mktemp "${TMPDIR:-/tmp}/velmar-install-deps.XXXXXX.log")
fi

# Runs one step with its output in the log; on failure shows the log's end.
step() {
    local what=$1
    shift
    echo "  $what"
    echo "== $what: $*" >>"$log"
    if ! "$@" >>"$log" 2>&1 </dev/null; then
        echo "Failed: $what. The last lines of $log:" >&2
        tail -n 30 "$log" >&2
        exit 1
    fi
}

echo "Installing what building and testing Velmar needs (details in $log):"
printf '    %s\n' "${missing[@]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    step "adding dpkg's i386 architecture (for 32-bit Wine)" dpkg --add-architecture i386
fi
step "updating the package lists" apt-get update
step "installing the packages above" \
    env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
install_node_example
install_windows_arm64
echo "Done."
