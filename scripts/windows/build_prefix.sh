#!/usr/bin/env bash
# Builds the Windows cross prefix from unpacked sources (fetch_prefix_sources.sh):
#   build_prefix.sh SRC WORK PREFIX [JOBS]
# Every library is cross-built with Debian's mingw-w64 (posix threads) and
# installed into PREFIX; the step times go to WORK/times.txt. About 18 minutes
# with 4 jobs, 32 with 2 (qtbase is two thirds of it).
set -euo pipefail
src="$(realpath "$1")"
work="$(realpath -m "$2")"
prefix="$(realpath -m "$3")"
jobs="${4:-$(nproc)}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
mkdir -p "$work" "$prefix"
host=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export ONDREL_MINGW_PREFIX="$prefix"
cmake_cross=(cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DONDREL_MINGW_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_CROSSCOMPILING_EMULATOR= "-DCMAKE_PREFIX_PATH=$prefix;$prefix/qt6")

# A fresh copy of a source tree to patch and build in.
fresh_copy() { rm -rf "${work:?}/${2:?}"; cp -r "$src/$1" "$work/$2"; cd "$work/$2"; }
cmake_step() {  # cmake_step SOURCE BUILD_DIR INSTALL_PREFIX ARGS...
  local source="$1" build="$work/$2" install="$3"
  shift 3
  "${cmake_cross[@]}" -S "$source" -B "$build" -DCMAKE_INSTALL_PREFIX="$install" "$@"
  cmake --build "$build" --parallel "$jobs"
  cmake --install "$build"
}

build_qtbase() {
  # Debian's +dfsg archive lacks wintab (tablet events) and Qt's OpenGL loader:
  # neither is used. Everything else that Qt would take from the system is bundled.
  cmake_step "$src/qt6-base" qtbase "$prefix/qt6" -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DQT_BUILD_BENCHMARKS=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF -DFEATURE_openssl=OFF \
    -DINPUT_openssl=no -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_textmarkdownreader=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_brotli=OFF -DFEATURE_icu=OFF -DFEATURE_network=ON -DFEATURE_concurrent=ON -DFEATURE_testlib=ON
}
build_qtshadertools() {
  cmake_step "$src/qt6-shadertools" qtshadertools "$prefix/qt6" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
}
build_qtmultimedia() {
  fresh_copy qt6-multimedia qtmultimedia-src
  # The Windows SDK's names are spelt with capitals in Qt's sources; mingw-w64's
  # headers and import libraries are lower case, and Linux file names are case-sensitive.
  sed -i -E 's/find_library\((WMF_[A-Z]+_LIBRARY) (Mf|Mfuuid|Mfplat|Mfcore|Propsys) /find_library(\1 \L\2\E /' cmake/FindWMF.cmake
  grep -rlE '#include ["<](Mferror|Mfreadwrite|Wmcodecdsp|Functiondiscoverykeys_devpkey|InitGuid|Dbt|Mfidl)\.h[">]' src |
    xargs -r sed -i -E 's/#include ["<](Mferror|Mfreadwrite|Wmcodecdsp|Functiondiscoverykeys_devpkey|InitGuid|Dbt|Mfidl)\.h[">]/#include <\L\1\E.h>/'
  sed -i 's/#include "QUrl.h"/#include <QUrl>/' src/plugins/multimedia/windows/player/mfplayercontrol_p.h
  cmake_step "$work/qtmultimedia-src" qtmultimedia "$prefix/qt6" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_ffmpeg=OFF -DFEATURE_gstreamer=OFF -DFEATURE_spatialaudio=OFF -DFEATURE_spatialaudio_quick3d=OFF
  grep -q "QT_FEATURE_wmf:INTERNAL=ON" "$work/qtmultimedia/CMakeCache.txt"  # the Windows back-end is there
}
build_portaudio() {
  fresh_copy portaudio19 portaudio
  # WASAPI builds with mingw-w64's own headers (lower-case names; the device
  # property keys live in functiondiscoverykeys_devpkey.h), not the stale copies
  # PortAudio bundles. Its CMake files switch WASAPI off for MinGW: autotools it is.
  sed -i -e 's/#if defined(_MSC_VER) && (_MSC_VER >= 1400)$/#if (defined(_MSC_VER) \&\& (_MSC_VER >= 1400)) || defined(__MINGW64_VERSION_MAJOR)/' \
         -e 's/#include <Avrt.h>/#include <avrt.h>/' -e 's/#include <Audioclient.h>/#include <audioclient.h>/' \
         -e 's/#include <functiondiscoverykeys.h>/#include <functiondiscoverykeys_devpkey.h>/' \
         src/hostapi/wasapi/pa_win_wasapi.c
  sed -i 's#-I\$(top_srcdir)/src/hostapi/wasapi/mingw-include ##' configure
  ./configure --host=$host --prefix="$prefix" --with-winapi=wmme,directx,wasapi,wdmks \
    --with-dxdir=/usr/$host --disable-shared --enable-static
  make -j"$jobs"
  make install
}
build_sndfile() {
  cmake_step "$src/libsndfile" sndfile "$prefix" -DBUILD_SHARED_LIBS=ON -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF
}
build_fmt() { cmake_step "$src/fmtlib" fmt "$prefix" -DBUILD_SHARED_LIBS=ON -DFMT_TEST=OFF -DFMT_DOC=OFF; }
build_spdlog() {
  cmake_step "$src/spdlog" spdlog "$prefix" -DSPDLOG_BUILD_SHARED=ON -DSPDLOG_FMT_EXTERNAL=ON \
    -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF
}
build_json() { cmake_step "$src/nlohmann-json3" json "$prefix" -DJSON_BuildTests=OFF -DJSON_Install=ON; }
build_googletest() { cmake_step "$src/googletest" googletest "$prefix" -DBUILD_SHARED_LIBS=OFF; }
build_qcoro() {
  cmake_step "$src/qcoro" qcoro "$prefix" -DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF \
    -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTNETWORK=ON -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QML=OFF \
    -DQCORO_WITH_QTWEBSOCKETS=OFF -DCMAKE_CXX_FLAGS=-fcoroutines
}
build_flite() {
  fresh_copy flite-2.2 flite
  # Its MinGW support names a 32-bit compiler, builds every program as a DLL,
  # and marks two functions inline the MSVC way.
  sed -i 's/MINGWPREF="i386-mingw32-"/MINGWPREF="${host_alias}-"/; s/-DWIN32 -shared"/-DWIN32"/' configure
  perl -0pi -e 's/#ifdef _WIN32\n#define snprintf c99_snprintf/#if defined(_MSC_VER) && _MSC_VER < 1900\n#define snprintf c99_snprintf/' \
    include/cst_file.h
  sed -i 's/^\( *\)#ifdef _WIN32$/\1#ifdef _MSC_VER/' include/cst_tokenstream.h src/utils/cst_tokenstream.c
  ./configure --host=$host --prefix="$prefix" --with-audio=none --disable-shared
  make -j"$jobs"
  # Its install rule expects programs without ".exe": the libraries and headers are all that is needed.
  mkdir -p "$prefix/include/flite" "$prefix/lib"
  cp include/*.h "$prefix/include/flite/"
  cp build/x86_64-mingw32/lib/*.a "$prefix/lib/"
}
build_espeak() {
  fresh_copy espeak-ng espeak
  # The program reads Debian's compiled espeak-ng-data: only the library and its tool are built.
  ./autogen.sh
  ./configure --host=$host --prefix="$prefix" --with-speechplayer=no --with-mbrola=no --with-sonic=no \
    --with-pcaudiolib=no --with-async=no --with-klatt=yes --enable-shared --disable-static
  make -j"$jobs" LDFLAGS=-no-undefined src/libespeak-ng.la src/espeak-ng.exe
  make LDFLAGS=-no-undefined install-libLTLIBRARIES install-pkgconfigDATA
  mkdir -p "$prefix/include/espeak-ng" "$prefix/bin"
  cp src/include/espeak-ng/*.h "$prefix/include/espeak-ng/"
  cp src/.libs/espeak-ng.exe "$prefix/bin/"
}
build_rubberband() {
  cat > "$work/meson-cross.ini" <<EOF
[binaries]
c = '$host-gcc-posix'
cpp = '$host-g++-posix'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
pkg-config = 'pkg-config'
[properties]
pkg_config_libdir = '$prefix/lib/pkgconfig'
[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
  rm -rf "$work/rubberband"
  meson setup "$work/rubberband" "$src/rubberband" --cross-file "$work/meson-cross.ini" --prefix="$prefix" \
    --buildtype=release -Dfft=builtin -Dresampler=builtin -Djni=disabled -Dladspa=disabled -Dlv2=disabled \
    -Dvamp=disabled -Dcmdline=disabled -Dtests=disabled
  ninja -C "$work/rubberband" -j"$jobs"
  ninja -C "$work/rubberband" install
}
# sphinxbase and PocketSphinx: libtool makes DLLs only when told nothing is left undefined.
build_sphinxbase() {
  fresh_copy sphinxbase sphinxbase
  autoreconf -fi
  ./configure --host=$host --prefix="$prefix" --without-python --without-lapack --enable-shared --disable-static
  make -j"$jobs" LDFLAGS=-no-undefined
  make install
}
build_pocketsphinx() {
  fresh_copy pocketsphinx pocketsphinx
  autoreconf -fi
  ./configure --host=$host --prefix="$prefix" --without-python --with-sphinxbase="$prefix" --enable-shared \
    --disable-static
  make -j"$jobs" LDFLAGS="-no-undefined -L$prefix/lib"
  make install
}

: > "$work/times.txt"
started=$(date +%s)
for step in qtbase qtshadertools qtmultimedia portaudio sndfile fmt spdlog json googletest qcoro flite espeak \
            rubberband sphinxbase pocketsphinx; do
  step_started=$(date +%s)
  if ! ( set -euo pipefail; "build_$step" ) > "$work/$step.log" 2>&1; then
    tail -30 "$work/$step.log"
    echo "build_prefix.sh: $step failed; its log is $work/$step.log" >&2
    exit 1
  fi
  printf '%-14s %5d s\n' "$step" $(( $(date +%s) - step_started )) | tee -a "$work/times.txt"
done
printf 'total %d s with %s jobs\n' $(( $(date +%s) - started )) "$jobs" | tee -a "$work/times.txt"
