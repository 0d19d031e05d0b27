#!/usr/bin/env bash
# Installs every package the build and the tests need, and nothing when all are present.
# Idempotent: safe to run before every build.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev
  qt6-base-dev libxcb1-dev
  zlib1g-dev liblzma-dev libbz2-dev libcurl4-openssl-dev libfuse3-dev libsodium-dev libasound2-dev
  # run time: the archive library
  p7zip-full
  # the codec libraries, bound by name at run time (their headers give the record layouts)
  libmp3lame-dev libflac-dev libvorbis-dev libogg-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  # fixture makers and oracles of the tests
  xorriso genisoimage python3 file tzdata openssl
  libcdio-utils cuetools bchunk sox flac lame vorbis-tools cdrdao wodim growisofs cdparanoia sg3-utils nrg2iso iat
  mdf2iso libcdio-dev
  dumpet udftools python3-pycdlib python3-pexpect hfsutils hfsplus qemu-utils mtools dosfstools fdisk ntfs-3g fuse3 e2fsprogs wimtools vcdimager ffmpeg adwaita-icon-theme
  zip unzip bzip2 xz-utils libarchive-tools cpio dmg2img python3-cryptography lzma-alone
  # desktop integration: the file associations and the desktop entries, checked by the desktop's tools
  xdg-utils shared-mime-info desktop-file-utils libfile-mimeinfo-perl
  # the fuzz targets: clang with its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
  grub-common grub-pc-bin grub-efi-amd64-bin
  # the window under a real X server with a window manager, and its screenshots
  xvfb openbox xdotool x11-utils imagemagick
  # the clipboard read back as another program reads it
  xclip
  # a drop target built on GTK, which reads a drag's files as GTK file managers do
  python3-gi gir1.2-gtk-3.0
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
