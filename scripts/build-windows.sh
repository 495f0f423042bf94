#!/usr/bin/env bash
# Cross-builds Vexilo for 64-bit Windows with MinGW-w64 into build-windows/ and writes
# build-windows/vexilo-<version>-windows-x86_64.zip: the three programs, the Qt, zlib and MinGW
# runtime DLLs, the platform plugin and the Windows style, README.txt and the licence.
#
# Qt for MinGW comes from, in this order: $VEXILO_QT_MINGW (an unpacked prefix); the archive
# $VEXILO_QT_MINGW_ARCHIVE or ../shared/windows/qt6-mingw-6.4.2-x86_64.tar.xz, unpacked into the
# cache (again when the cached one has no HTTP Server); a build from source into the cache (Qt
# Base from Debian's qt6-base source package, Serial Port and HTTP Server from
# $VEXILO_QTSERIALPORT_SOURCE / $VEXILO_QTHTTPSERVER_SOURCE or ../shared/windows/). libpng is
# built once into the cache from Debian's libpng1.6 source package. The cache is
# ${XDG_CACHE_HOME:-~/.cache}/vexilo, never the tree.
#
# Exit status 3 (after one line saying what is missing) when no Qt for MinGW can be had.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${VEXILO_JOBS:-$(nproc)}
qt_version=6.4.2
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vexilo
shared=$root/../shared/windows
out=$root/build-windows

scripts/install-deps.sh
scripts/install-deps.sh --packages g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 ninja-build xz-utils libz-mingw-w64-dev

# Debian's source packages need deb-src entries beside the machine's own deb entries; what they
# are for is said first.
need_debian_sources() {
    local package=$1 work=$2 purpose=$3
    (cd "$work" && apt-get source --download-only -qq -s "$package" >/dev/null 2>&1) && return
    echo "build-windows: adding deb-src entries for the machine's deb entries, in" \
        "/etc/apt/sources.list.d/vexilo-deb-src*, for $purpose (apt-get update follows)"
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list \
            >/etc/apt/sources.list.d/vexilo-deb-src.list
    fi
    for sources in /etc/apt/sources.list.d/*.sources; do
        [ -f "$sources" ] || continue
        case $sources in */vexilo-deb-src-*) continue ;; esac
        sed 's/^Types: deb$/Types: deb-src/' "$sources" \
            >"/etc/apt/sources.list.d/vexilo-deb-src-$(basename "$sources")"
    done
    apt-get update -qq
}

# Qt Base, Serial Port and HTTP Server built from source into the given prefix (about 15 minutes
# on 8 cores).
build_qt() {
    local prefix=$1 serial_source=$2 http_source=$3 work
    echo "build-windows: building Qt $qt_version for MinGW from source into $prefix" \
        "(Qt Base's source from Debian's archive, about 15 minutes on 8 cores)"
    work=$(mktemp -d "$cache/qt-build.XXXXXX")
    need_debian_sources qt6-base "$work" "Qt Base's source"
    (cd "$work" && apt-get source --download-only -qq qt6-base)
    tar -C "$work" -xJf "$(ls "$work"/qt6-base_"$qt_version"*.orig.tar.xz | head -n1)"
    tar -C "$work" -xJf "$serial_source"
    cmake -S "$work"/qtbase-everywhere-src-"$qt_version" -B "$work/qtbase" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVEXILO_QT_MINGW="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Release \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DFEATURE_opengl=ON -DINPUT_opengl=desktop \
        -DFEATURE_tabletevent=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_zstd=OFF -DINPUT_openssl=no
    cmake --build "$work/qtbase" -j"$jobs"
    cmake --install "$work/qtbase"
    "$prefix/bin/qt-cmake" -S "$work"/qtserialport-everywhere-src-"$qt_version" \
        -B "$work/qtserialport" -G Ninja
    cmake --build "$work/qtserialport" -j"$jobs"
    cmake --install "$work/qtserialport"
    tar -C "$work" -xJf "$http_source"
    "$prefix/bin/qt-cmake" -S "$work"/qthttpserver-everywhere-src-"$qt_version" \
        -B "$work/qthttpserver" -G Ninja \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVEXILO_QT_MINGW="$prefix"
    cmake --build "$work/qthttpserver" -j"$jobs"
    cmake --install "$work/qthttpserver"
    rm -rf "$work"
}

# libpng for MinGW, static, from Debian's libpng1.6 source package (Debian has zlib for MinGW but
# no libpng): the relay's status endpoint encodes its pictures with it.
build_png() (
    set -e
    local prefix=$1 work
    echo "build-windows: building libpng for MinGW from Debian's libpng1.6 source into $prefix"
    work=$(mktemp -d "$cache/png-build.XXXXXX")
    need_debian_sources libpng1.6 "$work" "libpng's source"
    (cd "$work" && apt-get source --download-only -qq libpng1.6)
    tar -C "$work" -xf "$(ls "$work"/libpng1.6_*.orig.tar.* | head -n1)"
    cmake -S "$(ls -d "$work"/libpng-*/ | head -n1)" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF -DCMAKE_POLICY_DEFAULT_CMP0074=NEW >/dev/null
    cmake --build "$work/build" -j"$jobs"
    cmake --install "$work/build" >/dev/null
    rm -rf "$work"
)

# Prints the libpng prefix to use.
find_png() {
    local prefix=$cache/libpng-mingw
    if [ ! -f "$prefix/.complete" ]; then
        rm -rf "$prefix"
        build_png "$prefix" >&2 || return 1
        touch "$prefix/.complete"
    fi
    echo "$prefix"
}

# Prints the Qt prefix to use.
find_qt() {
    if [ -n "${VEXILO_QT_MINGW:-}" ]; then
        echo "$VEXILO_QT_MINGW"
        return
    fi
    local prefix=$cache/qt6-mingw-$qt_version
    # A cache from before the archive carried HTTP Server is unpacked again.
    if [ -f "$prefix/.complete" ] && [ -d "$prefix/lib/cmake/Qt6HttpServer" ]; then
        echo "$prefix"
        return
    fi
    mkdir -p "$cache"
    rm -rf "$prefix"
    local archive=${VEXILO_QT_MINGW_ARCHIVE:-$shared/qt6-mingw-$qt_version-x86_64.tar.xz}
    local serial_source=${VEXILO_QTSERIALPORT_SOURCE:-$shared/qtserialport-everywhere-src-$qt_version.tar.xz}
    local http_source=${VEXILO_QTHTTPSERVER_SOURCE:-$shared/qthttpserver-everywhere-src-$qt_version.tar.xz}
    if [ -f "$archive" ]; then
        local unpack
        unpack=$(mktemp -d "$cache/qt-unpack.XXXXXX")
        tar -C "$unpack" -xJf "$archive"
        mv "$unpack/qt6-mingw" "$prefix"
        rmdir "$unpack"
    elif [ -f "$serial_source" ] && [ -f "$http_source" ]; then
        build_qt "$prefix" "$serial_source" "$http_source" >&2
    else
        return 1
    fi
    touch "$prefix/.complete"
    echo "$prefix"
}

# Checkouts share the cache: one unpacks or builds Qt, the others wait for it.
mkdir -p "$cache"
exec 8>"$cache/qt.lock"
flock 8
found=0
qt=$(find_qt) || found=$?
png=
if [ "$found" -eq 0 ]; then
    png=$(find_png) || { echo "build-windows: libpng for MinGW could not be built" >&2; exit 1; }
fi
flock -u 8
if [ "$found" -ne 0 ] || [ ! -d "$qt/lib/cmake/Qt6SerialPort" ] || [ ! -d "$qt/lib/cmake/Qt6HttpServer" ]; then
    echo "Windows build skipped: it needs Qt $qt_version for MinGW with Serial Port and HTTP" \
        "Server (VEXILO_QT_MINGW, or ../shared/windows/ with the prebuilt archive or the" \
        "Qt Serial Port and Qt HTTP Server sources)" >&2
    exit 3
fi

cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DVEXILO_QT_MINGW="$qt" -DVEXILO_PNG_MINGW="$png" -DCMAKE_BUILD_TYPE=Release -DVEXILO_WERROR=ON -DVEXILO_BENCH=OFF >/dev/null
cmake --build "$out" -j"$jobs"

# The zip: everything vexilo.exe needs beside it, stripped.
version=$(sed -n 's/^project(Vexilo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=vexilo-$version-windows-x86_64
stage=$out/zip/$name
rm -rf "$out/zip" "$out/$name.zip"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$out"/vexilo.exe "$out"/vexilo-relay.exe "$out"/vexilo-demo-server.exe "$stage/"
for dll in Qt6Core Qt6Gui Qt6Widgets Qt6Network Qt6SerialPort Qt6HttpServer; do
    cp "$qt/bin/$dll.dll" "$stage/"
done
# libpng is linked in; the zlib under it is Debian's DLL.
cp /usr/x86_64-w64-mingw32/lib/zlib1.dll "$stage/"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
mingw_gcc=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
cp "$mingw_gcc/libstdc++-6.dll" "$mingw_gcc/libgcc_s_seh-1.dll" \
    /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$stage/"
find "$stage" -name '*.exe' -o -name '*.dll' | xargs x86_64-w64-mingw32-strip --strip-unneeded
sed "s/@VERSION@/$version/" scripts/windows-readme.txt | sed 's/$/\r/' >"$stage/README.txt"
sed 's/$/\r/' app/copyright >"$stage/LICENSE.txt"
(cd "$out/zip" && cmake -E tar cf "$out/$name.zip" --format=zip "$name")
echo "$out/$name.zip ($(du -k "$out/$name.zip" | cut -f1) KiB)"
