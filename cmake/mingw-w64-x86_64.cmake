# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix threads, which Qt needs).
# VEXILO_QT_MINGW names the unpacked Qt for MinGW; the host's Qt tools (moc, rcc) serve the build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT VEXILO_QT_MINGW AND DEFINED ENV{VEXILO_QT_MINGW})
    set(VEXILO_QT_MINGW "$ENV{VEXILO_QT_MINGW}")
endif()
set(VEXILO_QT_MINGW "${VEXILO_QT_MINGW}" CACHE PATH "Qt for MinGW-w64 (unpacked prefix)")
# libpng for MinGW (the relay's status pictures), built by scripts/build-windows.sh.
set(VEXILO_PNG_MINGW "${VEXILO_PNG_MINGW}" CACHE PATH "libpng for MinGW-w64 (installed prefix)")
# try_compile() projects get the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXILO_QT_MINGW VEXILO_PNG_MINGW)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${VEXILO_QT_MINGW}" "${VEXILO_PNG_MINGW}")
set(CMAKE_PREFIX_PATH "${VEXILO_QT_MINGW}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# CTest runs the test programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh")
