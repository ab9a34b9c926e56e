#!/usr/bin/env bash
# Installs every Debian 12 package Ondrel needs to build, run and test.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # GUI and event loop
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libqt6opengl6-dev
  qt6-qpa-plugins qcoro-qt6-dev libgl-dev libxkbcommon-dev
  # the speech and transcription servers' API key is kept in the system's
  # secret store (Secret Service, Credential Manager), never in a file of ours
  qtkeychain-qt6-dev
  # colour emoji for the emotion buttons and the service status lights
  fonts-noto-color-emoji
  # Chinese, Japanese and Korean text in the text field (otherwise empty boxes)
  fonts-noto-cjk
  gstreamer1.0-plugins-good gstreamer1.0-plugins-base
  # audio I/O and files
  portaudio19-dev libsndfile1-dev ffmpeg
  libpulse-dev libasound2-dev libasound2-plugins pulseaudio pulseaudio-utils
  # the sound rig's PipeWire mode: Debian's desktop sound server, its session
  # manager and Pulse server (with a session bus of its own from dbus)
  pipewire wireplumber pipewire-pulse dbus
  # data and logging
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  # tensors
  libtorch-dev libopenblas0-pthread
  # built-in speech engine and recogniser
  libespeak-ng-dev espeak-ng-data flite1-dev librubberband-dev
  libpocketsphinx-dev pocketsphinx-en-us libsphinxbase-dev
  # public-domain read speech with reference transcripts: the recogniser's accuracy test
  pocketsphinx-testdata
  # tests and benchmarks; python3-torch checks that other tools read our
  # embedding.pt files; clang and its runtime build the libFuzzer targets
  python3-torch clang libclang-rt-dev
  # the stand-in Qwen3-TTS and Whisper packages the engine worker tests drive
  python3-numpy
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils imagemagick sox libsox-fmt-all
  # real pointer and keyboard input for the window tests on Xvfb
  xdotool
  # the global shortcut: key grabs through the X server (libxcb), key names (libxkbcommon)
  libxcb1-dev
  # the VRChat chatbox: OSC messages over UDP
  liblo-dev
  # the install test checks the menu entry; the package test builds and installs the .deb
  desktop-file-utils dpkg-dev fakeroot
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "bootstrap: all packages present"
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
