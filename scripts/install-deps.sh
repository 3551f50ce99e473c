#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the desktop viewer need; clang,
# its runtime libraries (libFuzzer, the sanitizers) and llvm (llvm-symbolizer for readable
# sanitizer reports) serve the sanitizer build and the fuzz targets.
# Packages already present are skipped, so a second run does no network work.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  clang-format-14 clang-tidy-14
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libsqlitecpp-dev sqlite3
  libcurl4-openssl-dev ca-certificates openssl libcpp-httplib-dev
  libre2-dev libmodest-dev libxml2-dev libicu-dev
  nlohmann-json3-dev libexpected-dev libyaml-dev libcli11-dev libfmt-dev libhowardhinnant-date-dev
  libsodium-dev uuid-dev
  libimgui-dev libglfw3-dev libstb-dev libgl-dev libgl1-mesa-dri libfontconfig-dev fonts-dejavu-core fonts-wqy-microhei
  fonts-tlwg-garuda-ttf fonts-lohit-deva
  xvfb xauth xdg-utils
  clang libclang-rt-14-dev llvm
)

# One query for every package: a package dpkg has never heard of is left out of its answer
# (and named on standard error, which is dropped), so it counts as missing too.
declare -A installed=()
while read -r pkg status; do
  if [ "$status" = "install ok installed" ]; then
    installed[$pkg]=1
  fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if [ -z "${installed[$pkg]:-}" ]; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
