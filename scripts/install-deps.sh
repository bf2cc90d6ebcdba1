#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and benchmarks with (CI and
# development), or with --minimal only those that building and using the library and the tool
# need (no test, benchmark, sanitizer, Python or Dask packages).
#
# Usage: scripts/install-deps.sh [--minimal]
set -euo pipefail
minimal=(cmake ninja-build g++ pkg-config libcli11-dev zlib1g-dev nlohmann-json3-dev
         libmaxminddb-dev help2man man-db libboost-dev)
packages=(cmake ninja-build g++ ccache clang clang-format-14 libclang-rt-14-dev pkg-config libgtest-dev
          libgmock-dev libbenchmark-dev libmaxminddb-dev libcli11-dev zlib1g-dev nlohmann-json3-dev
          help2man man-db python3-dev pybind11-dev python3-pytest python3-numpy python3-pandas
          python3-distributed python3-maxminddb python3-matplotlib libboost-dev
          nginx-light libnginx-mod-http-geoip2 mmdb-bin  # the MMDB export's integration tests
          python3-pybind11 python3-setuptools python3-wheel python3-build python3-venv python3-mypy)
case "${1:-}" in
  "") ;;
  --minimal) packages=("${minimal[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [--minimal]" >&2; exit 1 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
