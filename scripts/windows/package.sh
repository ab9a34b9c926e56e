#!/usr/bin/env bash
# Makes the portable Windows folder and its archive from the cross build:
#   build-windows/package/Ondrel-<version>-windows-x64/      the folder
#   build-windows/package/Ondrel-<version>-windows-x64.zip   the archive
# Unzipped anywhere, Ondrel.exe starts and keeps its settings, logs and voices
# in folders beside itself; its read-only files sit in _internal/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
prefix="${ONDREL_MINGW_PREFIX:-/opt/ondrel-mingw64}"
bash scripts/windows/build.sh --target ondrel ondrel-say ondrel-transcribe
build="$root/build-windows"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
name="Ondrel-$version-windows-x64"
out="$build/package/$name"
rm -rf "$out" "$out.zip"
mkdir -p "$out/_internal" "$out/platforms" "$out/styles" "$out/imageformats"

# The programs and the libraries they load, found by what each binary imports.
cp "$build/bin/Ondrel.exe" "$build/bin/ondrel-say.exe" "$build/bin/ondrel-transcribe.exe" "$out/"
gcc_runtime="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
search=("$build/bin" "$prefix/bin" "$prefix/qt6/bin" "$gcc_runtime" /usr/x86_64-w64-mingw32/lib)
qt_plugins=("$prefix/qt6/plugins/platforms/qwindows.dll" "$prefix/qt6/plugins/styles/qwindowsvistastyle.dll"
            "$prefix/qt6/plugins/imageformats/qico.dll" "$prefix/qt6/plugins/imageformats/qjpeg.dll")
cp "${qt_plugins[0]}" "$out/platforms/"
cp "${qt_plugins[1]}" "$out/styles/"
cp "${qt_plugins[2]}" "${qt_plugins[3]}" "$out/imageformats/"
imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
pending=("$out"/*.exe "${qt_plugins[@]}")
declare -A seen=()
while [ ${#pending[@]} -gt 0 ]; do
  binary="${pending[0]}"
  pending=("${pending[@]:1}")
  for dll in $(imports "$binary"); do
    key="${dll,,}"
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    for folder in "${search[@]}"; do
      # Windows' own DLLs are in none of these folders and stay out.
      found="$(find "$folder" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)"
      if [ -n "$found" ]; then
        cp "$found" "$out/"
        pending+=("$found")
        break
      fi
    done
  done
done
# The program's libraries are stripped of their debugging information: a quarter of the size.
x86_64-w64-mingw32-strip --strip-debug "$out"/*.exe "$out"/*.dll "$out"/*/*.dll

# Read-only files: the themes and workers, the icon, espeak-ng's data and the recogniser's English model.
cp -r "$root/resources" "$root/icon" "$out/_internal/"
cp -r "${ONDREL_ESPEAK_DATA:-/usr/lib/x86_64-linux-gnu/espeak-ng-data}" "$out/_internal/espeak-ng-data"
model="${ONDREL_POCKETSPHINX_MODEL:-/usr/share/pocketsphinx/model/en-us}"
mkdir -p "$out/_internal/pocketsphinx/model/en-us"
cp -r "$model/en-us" "$model/en-us.lm.bin" "$model/cmudict-en-us.dict" "$out/_internal/pocketsphinx/model/en-us/"
# Qt finds its plugins beside the program; nothing else is looked up elsewhere.
printf '[Paths]\nPlugins = .\n' > "$out/qt.conf"

(cd "$build/package" && rm -f "$name.zip" && zip -qr9 "$name.zip" "$name")
echo "scripts/windows/package.sh: $(du -h "$out.zip" | cut -f1) $out.zip"
