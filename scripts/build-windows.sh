#!/usr/bin/env bash
# Cross-builds Vexilo for 64-bit Windows with MinGW-w64 into build-windows/ and writes
# build-windows/vexilo-<version>-windows-x86_64.zip: the three programs, the Qt and MinGW runtime
# DLLs, the platform plugin and the Windows style, README.txt and the licence.
#
# Qt for MinGW comes from, in this order: $VEXILO_QT_MINGW (an unpacked prefix); the archive
# $VEXILO_QT_MINGW_ARCHIVE or ../shared/windows/qt6-mingw-6.4.2-x86_64.tar.xz, unpacked into the
# cache; a build from source into the cache (Qt Base from Debian's qt6-base source package, Serial
# Port from $VEXILO_QTSERIALPORT_SOURCE or ../shared/windows/). The cache is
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
    binutils-mingw-w64-x86-64 ninja-build xz-utils

# Qt Base and Serial Port built from source into the given prefix (about 15 minutes on 8 cores).
build_qt() {
    local prefix=$1 serial_source=$2 work
    echo "build-windows: building Qt $qt_version for MinGW from source into $prefix" \
        "(Qt Base's source from Debian's archive, about 15 minutes on 8 cores)"
    work=$(mktemp -d "$cache/qt-build.XXXXXX")
    # Debian's source packages need deb-src entries beside the machine's own deb entries.
    if ! (cd "$work" && apt-get source --download-only -qq -s qt6-base >/dev/null 2>&1); then
        echo "build-windows: adding deb-src entries for the machine's deb entries, in" \
            "/etc/apt/sources.list.d/vexilo-deb-src*, for Qt Base's source (apt-get update follows)"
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
    fi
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
    rm -rf "$work"
}

# Prints the Qt prefix to use.
find_qt() {
    if [ -n "${VEXILO_QT_MINGW:-}" ]; then
        echo "$VEXILO_QT_MINGW"
        return
    fi
    local prefix=$cache/qt6-mingw-$qt_version
    if [ -f "$prefix/.complete" ]; then
        echo "$prefix"
        return
    fi
    mkdir -p "$cache"
    rm -rf "$prefix"
    local archive=${VEXILO_QT_MINGW_ARCHIVE:-$shared/qt6-mingw-$qt_version-x86_64.tar.xz}
    local serial_source=${VEXILO_QTSERIALPORT_SOURCE:-$shared/qtserialport-everywhere-src-$qt_version.tar.xz}
    if [ -f "$archive" ]; then
        local unpack
        unpack=$(mktemp -d "$cache/qt-unpack.XXXXXX")
        tar -C "$unpack" -xJf "$archive"
        mv "$unpack/qt6-mingw" "$prefix"
        rmdir "$unpack"
    elif [ -f "$serial_source" ]; then
        build_qt "$prefix" "$serial_source" >&2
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
flock -u 8
if [ "$found" -ne 0 ] || [ ! -d "$qt/lib/cmake/Qt6SerialPort" ]; then
    echo "Windows build skipped: it needs Qt $qt_version for MinGW (VEXILO_QT_MINGW, or" \
        "../shared/windows/ with the prebuilt archive or the Qt Serial Port source)" >&2
    exit 3
fi

cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DVEXILO_QT_MINGW="$qt" -DCMAKE_BUILD_TYPE=Release -DVEXILO_WERROR=ON -DVEXILO_BENCH=OFF >/dev/null
cmake --build "$out" -j"$jobs"

# The zip: everything vexilo.exe needs beside it, stripped.
version=$(sed -n 's/^project(Vexilo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=vexilo-$version-windows-x86_64
stage=$out/zip/$name
rm -rf "$out/zip" "$out/$name.zip"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$out"/vexilo.exe "$out"/vexilo-relay.exe "$out"/vexilo-demo-server.exe "$stage/"
for dll in Qt6Core Qt6Gui Qt6Widgets Qt6Network Qt6SerialPort; do
    cp "$qt/bin/$dll.dll" "$stage/"
done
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
