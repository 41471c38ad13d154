#!/usr/bin/env bash
# Installs, with apt-get, every Debian 12 package needed to build, test,
# benchmark and demo tarnwick. Only missing packages are installed; the
# package lists are updated once, and only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libgrpc++-dev libgrpc-dev protobuf-compiler protobuf-compiler-grpc libprotobuf-dev
  libboost-json1.81-dev libboost-log1.81-dev
  libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl python3 python3-pytest python3-venv python3-pip python3-setuptools python3-wheel jq
  python3-mypy python3-grpcio python3-protobuf python3-numpy patchelf
  clang libclang-rt-14-dev
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
