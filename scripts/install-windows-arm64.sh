#!/usr/bin/env bash
# Sets up what the win-arm64 preset needs beyond Debian's installed packages,
# in a cache that a second run finds complete and leaves alone:
#
#   wine-root/  Debian's arm64 Wine, unpacked (never installed: dpkg gains no
#               architecture), with two small scripts that run its loader and
#               its server under qemu-user, since without a binfmt entry Wine
#               cannot start its own arm64 programs
#   prefix/     a Wine prefix made once with it (qemu makes that slow), which
#               each build tree copies as its own
#   sysroot/    a C and C++ runtime for aarch64-w64-mingw32, which Debian does
#               not package: mingw-w64's headers and CRT, compiler-rt's
#               builtins, libunwind, libc++abi and libc++, all static, built
#               from Debian's source packages with clang and lld 16; and
#               bin/, the compiler driver that the toolchain file names
#
# Usage: install-windows-arm64.sh [CACHE_DIR] (default /var/cache/velmar-windows-arm64,
# or $VELMAR_WINDOWS_ARM64_CACHE). Run as root, after Debian's packages are
# installed (scripts/install-deps.sh calls it). Output goes to LOG if given
# as $VELMAR_INSTALL_LOG, else to the terminal.
set -euo pipefail

cache=${1:-${VELMAR_WINDOWS_ARM64_CACHE:-/var/cache/velmar-windows-arm64}}
# Raised whenever what is built here changes, so that an older cache is
# built again rather than trusted.
recipe=1
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
llvm=/usr/lib/llvm-16
triple=aarch64-w64-mingw32

say() { echo "  $*"; }

complete() { [ "$(cat "$1/.complete" 2>/dev/null)" = "$recipe" ]; }

# A private APT configuration over the machine's own Debian mirror: lists
# and downloads stay in the cache, the system's state is never touched.
private_apt() {
    local dir=$1 line=$2
    mkdir -p "$dir/state/lists/partial" "$dir/archives/partial"
    : >"$dir/state/status"
    echo "$line" >"$dir/sources.list"
    cat >"$dir/apt.conf" <<EOF
Dir::State "$dir/state";
Dir::State::status "$dir/state/status";
Dir::Cache "$dir";
Dir::Cache::archives "$dir/archives";
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/none";
Dir::Etc::Preferences "$dir/none";
Dir::Etc::PreferencesParts "$dir/none";
$3
EOF
    APT_CONFIG="$dir/apt.conf" apt-get -qq update
}

# The machine's Debian mirror, from its deb822 or one-line sources.
debian_mirror() {
    local uri
    uri=$(grep -hs '^URIs:' /etc/apt/sources.list.d/debian.sources | awk '{print $2}' |
        grep -v security | head -n1)
    [ -n "$uri" ] || uri=$(grep -hs '^deb ' /etc/apt/sources.list | awk '{print $2}' |
        grep -v security | head -n1)
    echo "${uri:-http://deb.debian.org/debian}"
}

keyring=/usr/share/keyrings/debian-archive-keyring.gpg

install_wine_root() {
    local root=$cache/wine-root apt=$cache/apt-arm64
    complete "$root" && return 0
    say "unpacking Debian's arm64 Wine into $root"
    private_apt "$apt" "deb [signed-by=$keyring] $(debian_mirror) bookworm main" \
        'APT::Architecture "arm64"; APT::Architectures { "arm64"; };'
    # The status file is empty, so apt fetches every dependency: the root
    # holds the whole arm64 userland Wine needs, glibc included.
    APT_CONFIG="$apt/apt.conf" apt-get -qq install -y --download-only --no-install-recommends \
        wine64 libwine
    rm -rf "$root"
    mkdir -p "$root"
    local deb
    for deb in "$apt"/archives/*.deb; do
        dpkg-deb -x "$deb" "$root"
    done
    # Wine starts its loader's second stage through the preloader and its
    # server by path; both are arm64 programs that only qemu can run here.
    cat >"$root/usr/lib/wine/wine64-preloader" <<EOF
#!/bin/sh
exec qemu-aarch64 -L '$root' "\$@"
EOF
    cat >"$root/usr/lib/wine/wineserver" <<EOF
#!/bin/sh
exec qemu-aarch64 -L '$root' '$root/usr/lib/wine/wineserver64' "\$@"
EOF
    # What a user runs: the loader run in place (it must not exec itself
    # again), with the server above.
    cat >"$root/usr/lib/wine/wine" <<EOF
#!/bin/sh
WINELOADERNOEXEC=1 WINESERVER='$root/usr/lib/wine/wineserver' \\
    exec qemu-aarch64 -L '$root' '$root/usr/lib/wine/wine64' "\$@"
EOF
    cat >"$root/usr/lib/wine/wineboot" <<EOF
#!/bin/sh
exec '$root/usr/lib/wine/wine' wineboot "\$@"
EOF
    chmod 755 "$root"/usr/lib/wine/{wine64-preloader,wineserver,wine,wineboot}
    rm -rf "$apt/archives"
    echo "$recipe" >"$root/.complete"
}

install_prefix() {
    local prefix=$cache/prefix root=$cache/wine-root
    complete "$prefix" && return 0
    say "creating the arm64 Wine prefix $prefix (once; a few minutes under qemu)"
    rm -rf "$prefix"
    mkdir -p "$prefix"
    WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all \
        WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe=' \
        "$root/usr/lib/wine/wineboot" -i </dev/null
    WINEPREFIX=$prefix "$root/usr/lib/wine/wineserver" -w
    echo "$recipe" >"$prefix/.complete"
}

# The compiler drivers every part of the sysroot, and the preset, build with.
write_drivers() {
    local sysroot=$1 tool
    mkdir -p "$sysroot/bin" "$sysroot/lib/clang/16/lib/windows"
    # Clang's own headers, with the builtins library of this target beside them.
    ln -sfn "$llvm/lib/clang/16/include" "$sysroot/lib/clang/16/include"
    for tool in clang clang++; do
        # mingw-w64's own formatting, not ucrtbase's: Wine's arm64 ucrtbase
        # crashes on a va_list passed the Windows way. The runtime libraries
        # and the linker only where there is a link, and libc++ only where
        # the caller has not chosen other headers, since -Werror refuses an
        # unused argument.
        cat >"$sysroot/bin/$triple-$tool" <<EOF
#!/bin/sh
link="-rtlib=compiler-rt -unwindlib=libunwind -fuse-ld=lld"
stdlib=$([ $tool = clang++ ] && echo -stdlib=libc++)
for argument; do
    case \$argument in
        -c | -E | -S | -M | -MM) link= ;;
        -nostdinc++) stdlib= ;;
    esac
done
exec '$llvm/bin/$tool' --target=$triple --sysroot='$sysroot' -resource-dir='$sysroot/lib/clang/16' \\
    -D__USE_MINGW_ANSI_STDIO=1 \$stdlib \$link "\$@"
EOF
        chmod 755 "$sysroot/bin/$triple-$tool"
    done
}

install_sysroot() {
    local sysroot=$cache/sysroot work=$cache/work apt=$cache/apt-source
    complete "$sysroot" && return 0
    say "building the aarch64-w64-mingw32 runtimes into $sysroot"
    rm -rf "$sysroot" "$work"
    mkdir -p "$sysroot" "$work"
    private_apt "$apt" "deb-src [signed-by=$keyring] $(debian_mirror) bookworm main" ""
    (cd "$work" && APT_CONFIG="$apt/apt.conf" apt-get -qq source --download-only \
        mingw-w64 llvm-toolchain-16)
    write_drivers "$sysroot"
    local cc=$sysroot/bin/$triple-clang cxx=$sysroot/bin/$triple-clang++
    local tools=(AR="$llvm/bin/llvm-ar" RANLIB="$llvm/bin/llvm-ranlib"
        DLLTOOL="$llvm/bin/llvm-dlltool" STRIP="$llvm/bin/llvm-strip")

    say "  mingw-w64 headers and CRT"
    tar -xjf "$work"/mingw-w64_*.orig.tar.bz2 -C "$work"
    local mingw
    mingw=$(echo "$work"/mingw-w64-v*)
    mkdir -p "$work/headers" "$work/crt"
    (cd "$work/headers" && "$mingw/mingw-w64-headers/configure" --host=$triple \
        --prefix="$sysroot" --with-default-msvcrt=ucrt >/dev/null && make -s install >/dev/null)
    (cd "$work/crt" && "$mingw/mingw-w64-crt/configure" --host=$triple --prefix="$sysroot" \
        --enable-libarm64 --disable-lib32 --disable-lib64 --with-default-msvcrt=ucrt \
        CC="$cc" CXX="$cxx" "${tools[@]}" >/dev/null &&
        make -s -j"$jobs" >/dev/null 2>&1 && make -s install >/dev/null)

    say "  compiler-rt builtins, libunwind, libc++abi, libc++"
    local top=llvm-toolchain-16_16.0.6
    tar -xJf "$work"/llvm-toolchain-16_*.orig.tar.xz -C "$work" \
        $top/cmake $top/compiler-rt $top/libunwind $top/libcxxabi $top/libcxx $top/runtimes \
        $top/llvm/cmake $top/llvm/utils/llvm-lit $top/third-party
    local source=$work/$top
    local common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows
        -DCMAKE_SYSTEM_PROCESSOR=ARM64 -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
        -DCMAKE_C_COMPILER_WORKS=ON -DCMAKE_CXX_COMPILER_WORKS=ON
        -DCMAKE_AR="$llvm/bin/llvm-ar" -DCMAKE_RANLIB="$llvm/bin/llvm-ranlib")
    cmake -S "$source/compiler-rt/lib/builtins" -B "$work/builtins" "${common[@]}" \
        -DCMAKE_C_COMPILER_TARGET=$triple -DCOMPILER_RT_DEFAULT_TARGET_ONLY=ON \
        -DCOMPILER_RT_USE_BUILTINS_LIBRARY=ON -DCOMPILER_RT_EXCLUDE_ATOMIC_BUILTIN=OFF \
        -DCMAKE_INSTALL_PREFIX="$work/builtins-install" >/dev/null
    cmake --build "$work/builtins" -j"$jobs" >/dev/null
    cp "$(find "$work/builtins" -name 'libclang_rt.builtins*.a' | head -n1)" \
        "$sysroot/lib/clang/16/lib/windows/libclang_rt.builtins-aarch64.a"

    cmake -S "$source/runtimes" -B "$work/runtimes" "${common[@]}" \
        -DCMAKE_INSTALL_PREFIX="$sysroot" -DCMAKE_CXX_COMPILER_TARGET=$triple \
        -DLLVM_ENABLE_RUNTIMES="libunwind;libcxxabi;libcxx" -DLLVM_INCLUDE_TESTS=OFF \
        -DLIBUNWIND_USE_COMPILER_RT=ON -DLIBUNWIND_ENABLE_SHARED=OFF \
        -DLIBCXXABI_USE_COMPILER_RT=ON -DLIBCXXABI_USE_LLVM_UNWINDER=ON \
        -DLIBCXXABI_ENABLE_SHARED=OFF -DLIBCXXABI_HAS_WIN32_THREAD_API=ON \
        -DLIBCXXABI_LIBDIR_SUFFIX="" -DLIBCXXABI_ENABLE_STATIC_UNWINDER=ON \
        -DLIBCXXABI_STATICALLY_LINK_UNWINDER_IN_STATIC_LIBRARY=ON \
        -DLIBCXX_USE_COMPILER_RT=ON -DLIBCXX_ENABLE_SHARED=OFF -DLIBCXX_CXX_ABI=libcxxabi \
        -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=ON -DLIBCXX_HAS_WIN32_THREAD_API=ON \
        -DLIBCXX_LIBDIR_SUFFIX="" -DLIBCXX_INCLUDE_TESTS=OFF -DLIBCXX_INCLUDE_BENCHMARKS=OFF \
        -DLIBCXX_ENABLE_ABI_LINKER_SCRIPT=OFF -DLIBCXX_ENABLE_NEW_DELETE_DEFINITIONS=ON \
        -DLIBCXXABI_ENABLE_NEW_DELETE_DEFINITIONS=OFF >/dev/null
    cmake --build "$work/runtimes" -j"$jobs" >/dev/null
    cmake --install "$work/runtimes" >/dev/null
    rm -rf "$work"
    echo "$recipe" >"$sysroot/.complete"
}

if ! { complete "$cache/wine-root" && complete "$cache/sysroot" && complete "$cache/prefix"; }; then
    if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
        echo "The Arm64 Windows toolchain and Wine are missing from $cache;" \
            "run this script as root to set them up." >&2
        exit 1
    fi
    echo "Setting up Arm64 Windows builds in $cache (once):"
fi
install_wine_root
install_sysroot
install_prefix
