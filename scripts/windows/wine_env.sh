# shellcheck shell=bash
# Sourced by the Windows test scripts: a private Wine prefix for the cross build,
# its programs' libraries on Wine's search path, and a server kept running.
#   ondrel_wine_start BUILD_DIR MINGW_PREFIX
#   ondrel_wine_stop

# Z: is the Linux root in every Wine prefix.
ondrel_wine_path() { printf 'Z:%s' "$(echo "$1" | tr '/' '\\')"; }

ondrel_wine_start() {
  local build="$1" prefix="$2" gcc_runtime
  export WINEPREFIX="${ONDREL_WINEPREFIX:-$build/wine}"
  export WINEDEBUG=-all
  # No .NET or browser engine: Wine would offer to download them.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  gcc_runtime="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
  WINEPATH="$(ondrel_wine_path "$build/bin");$(ondrel_wine_path "$prefix/bin");$(ondrel_wine_path "$prefix/qt6/bin")"
  WINEPATH="$WINEPATH;$(ondrel_wine_path "$gcc_runtime");$(ondrel_wine_path /usr/x86_64-w64-mingw32/lib)"
  export WINEPATH
  export QT_PLUGIN_PATH="$prefix/qt6/plugins"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the Wine prefix $WINEPREFIX (once)"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  # Kept running until ondrel_wine_stop: every test process then starts in a fraction of a second.
  wineserver -p 2>/dev/null || true  # already running for this prefix: kept as it is
}

ondrel_wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null || true
}
