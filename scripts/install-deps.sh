#!/usr/bin/env bash
# Installs, as root on Debian 12, every system package that building and testing ranmor and ranscope needs.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then echo "install-deps.sh: run as root (apt-get)" >&2; exit 1; fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  build-essential g++ cmake make pkg-config git ca-certificates \
  libgtest-dev libgmock-dev libbenchmark-dev libfmt-dev libutf8proc-dev \
  libpng-dev libjpeg-dev libgif-dev libdeflate-dev libzip-dev libexpat1-dev zip unzip time \
  libgtk2.0-dev xvfb xauth xdotool x11-utils x11-apps imagemagick \
  libgdal-dev gdal-bin libproj-dev \
  librsvg2-bin clang-16 libclang-rt-16-dev man-db dpkg-dev file \
  python3 python3-biopython >/dev/null
# bench/compare.sh scales the world image and checksums maps with GDAL's tools.
apt-get install -y -qq --no-install-recommends gdal-bin >/dev/null
# The cluster test (scripts/slurm-test.sh): a single-node Slurm with munge.
apt-get install -y -qq --no-install-recommends slurm-wlm munge python3 >/dev/null
