# Shared by run.sh and test.sh: install what is missing, then configure and build.
# shellcheck shell=bash

# qt6-translations-l10n: Qt's own .qm files, so that the standard dialogs
# speak Russian.
ORVALIS_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev
  zlib1g-dev libssl-dev qt6-base-dev qt6-translations-l10n xvfb xauth
  desktop-file-utils socat)

# Only for ./test.sh --fuzz: clang and Debian 12's libFuzzer runtime.
ORVALIS_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# orvalis_install_deps [packages...]: the given packages, by default
# ORVALIS_PACKAGES, those not installed yet.
orvalis_install_deps() {
  local wanted=("$@")
  if [ ${#wanted[@]} -eq 0 ]; then
    wanted=("${ORVALIS_PACKAGES[@]}")
  fi
  local missing=()
  local p
  for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# orvalis_build DIR BUILD_TYPE [extra cmake args...]
orvalis_build() {
  local dir=$1 type=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@"
  cmake --build "$dir" -j "$(nproc)"
}
