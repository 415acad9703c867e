#!/usr/bin/env bash
# Cross-builds the Windows build's dependencies once and prints the prefix
# that holds them (headers, static libraries, CMake package files):
#   SQLite (amalgamation) and OpenSSL 3 from Debian's source packages,
#   GoogleTest/GoogleMock from /usr/src/googletest,
#   nlohmann-json and toml++ headers from the installed -dev packages.
# The prefix lives in a cache folder outside the repository and is reused
# while its key (this script, the toolchain file, the compiler and the
# package versions) is unchanged. It is built in a temporary folder and
# renamed into place at the end, so an interrupted run leaves no half cache.
# The machine's apt configuration is not touched: the source list is private.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/toolchain.cmake
cache_root=${QOR_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qor}
jobs=$(nproc)
triple=x86_64-w64-mingw32

pkg_version() { dpkg-query -W -f='${Version}' "$1"; }

key=$( {
  cat "$0" "$toolchain" "$here/winpthreads-detach.patch"
  "$triple-g++-posix" -dumpfullversion
  pkg_version mingw-w64-x86-64-dev
  pkg_version googletest; pkg_version nlohmann-json3-dev; pkg_version libtomlplusplus-dev
} | sha256sum | cut -c1-16)
prefix=$cache_root/win-deps-$key
if [ -f "$prefix/.complete" ]; then
  echo "win-deps: using $prefix (built $(date -r "$prefix/.complete" '+%F %R'); QOR_WIN_DEPS_CACHE moves the cache)" >&2
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/.win-deps-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/prefix
mkdir -p "$stage/include" "$stage/lib"
# Progress goes to the caller's standard error even from the builds, whose
# own output is kept in logs shown only on a failure.
exec 3>&2
log() { echo "win-deps: $(date +%T) $*" >&3; }

# --- Debian source packages, through a private source list -------------------
# deb-src entries for the Debian repositories the machine already uses.
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(ORIGIN)' 2>/dev/null |
  awk '$4 == "Debian" { print "deb-src " $1 " " $2 " " $3 }' | sort -u >"$apt_dir/sources.list"
if [ ! -s "$apt_dir/sources.list" ]; then
  log "no Debian repository in the machine's apt sources"
  exit 1
fi
apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=-"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root" -qq)
log "reading the source package lists"
apt-get "${apt_opts[@]}" update >&2

# fetch NAME [FALLBACK]: downloads and unpacks a source package into $work/NAME.
fetch() {
  local name=$1 fallback=${2:-} dir=$work/src-$1
  mkdir -p "$dir"
  if ! (cd "$dir" && apt-get "${apt_opts[@]}" source --download-only "$name" >&2); then
    [ -n "$fallback" ] || return 1
    log "$name: the newest source is not downloadable; using $fallback"
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && apt-get "${apt_opts[@]}" source --download-only "$fallback" >&2)
  fi
  (cd "$dir" && dpkg-source --no-check -x ./*.dsc tree >/dev/null)
  echo "$dir/tree"
}

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")

# --- SQLite: the amalgamation, as a static library ------------------------------
build_sqlite() {
  local src
  src=$(fetch sqlite3)
  mkdir -p "$work/sqlite"
  (cd "$work/sqlite" && "$src/configure" --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
  "$triple-gcc-posix" -O2 -DSQLITE_THREADSAFE=1 -c "$work/sqlite/sqlite3.c" -o "$work/sqlite/sqlite3.o"
  "$triple-ar" rcs "$stage/lib/libsqlite3.a" "$work/sqlite/sqlite3.o"
  cp "$work/sqlite/sqlite3.h" "$stage/include/"
  log "sqlite done"
}

# --- OpenSSL 3: libcrypto alone, as a static library -------------------------
# The configuration folder is one only administrators can create: with a
# Unix-style default it would be C:\usr\..., which any user may make.
# The project uses libcrypto's digests, MACs, Ed25519 and base64 only, so
# libssl, the programs and the algorithms and formats nothing here calls are
# left out: most of the build's time on a small machine.
openssl_unused="no-legacy no-engine no-comp no-ocsp no-cms no-ts no-ct no-srp no-rfc3779
                no-aria no-bf no-camellia no-cast no-des no-dsa no-idea no-md4 no-mdc2 no-ocb
                no-rc2 no-rc4 no-rmd160 no-seed no-siv no-sm2 no-sm3 no-sm4 no-whirlpool"
build_openssl() {
  local src
  src=$(fetch openssl "openssl/$codename")
  # shellcheck disable=SC2086  # the list is words
  (cd "$src" &&
    ./Configure mingw64 no-shared no-tests no-module $openssl_unused \
      --cross-compile-prefix="$triple-" CC=gcc-posix \
      --prefix="$stage" --libdir=lib \
      "--openssldir=C:/Program Files/Common Files/SSL" >/dev/null &&
    make -s -j"$jobs" build_generated >/dev/null &&
    make -s -j"$jobs" libcrypto.a >/dev/null)
  mkdir -p "$stage/include/openssl"
  cp "$src"/include/openssl/*.h "$stage/include/openssl/"
  cp "$src/libcrypto.a" "$stage/lib/"
  log "openssl done"
}

# --- GoogleTest and GoogleMock -------------------------------------------------
build_gtest() {
  cmake -S /usr/src/googletest -B "$work/gtest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQOR_WIN_DEPS="$stage" \
    -DCMAKE_INSTALL_PREFIX="$stage" >/dev/null
  cmake --build "$work/gtest" -j"$jobs" >/dev/null
  cmake --install "$work/gtest" >/dev/null
  log "googletest done"
}

# --- winpthreads, with a fix --------------------------------------------------
# The thread library of the installed mingw-w64 (the same source version),
# patched so that a detached thread cannot lose its function to another
# (winpthreads-detach.patch); the toolchain links it before the system's.
build_winpthreads() {
  local src
  src=$(fetch "mingw-w64=$(pkg_version mingw-w64-x86-64-dev)")
  (cd "$src" && patch -s -p1 <"$here/winpthreads-detach.patch")
  mkdir -p "$work/winpthreads"
  (cd "$work/winpthreads" &&
    "$src/mingw-w64-libraries/winpthreads/configure" --host="$triple" CC="$triple-gcc-posix" \
      --disable-shared --enable-static --prefix="$work/winpthreads/out" >/dev/null &&
    make -s -j"$jobs" >/dev/null && make -s install >/dev/null)
  # Renamed into place: the other builds link test programs meanwhile.
  local lib
  for lib in libwinpthread.a libpthread.a; do
    cp "$work/winpthreads/out/lib/libwinpthread.a" "$stage/lib/$lib.tmp"
    mv "$stage/lib/$lib.tmp" "$stage/lib/$lib"
  done
  log "winpthreads done"
}

# --- Header-only libraries ----------------------------------------------------
# nlohmann-json's package file finds the headers relative to itself.
copy_headers() {
  cp -r /usr/include/nlohmann "$stage/include/"
  mkdir -p "$stage/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$stage/share/cmake/"
  # toml++ is compiled from its headers by the build itself (cmake/deps.cmake).
  cp -r /usr/include/toml++ "$stage/include/"
}

log "building into $prefix"
copy_headers
pids=()
build_sqlite >"$work/sqlite.log" 2>&1 & pids+=($!)
build_openssl >"$work/openssl.log" 2>&1 & pids+=($!)
build_gtest >"$work/gtest.log" 2>&1 & pids+=($!)
build_winpthreads >"$work/winpthreads.log" 2>&1 & pids+=($!)
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
if [ "$failed" -ne 0 ]; then
  cat "$work"/*.log >&2
  log "failed"
  exit 1
fi

touch "$stage/.complete"
if ! mv -T "$stage" "$prefix" 2>/dev/null; then
  # Another run published the same key first: theirs is as good as ours.
  [ -f "$prefix/.complete" ] || { log "cannot publish $prefix"; exit 1; }
fi
log "done"
echo "$prefix"
