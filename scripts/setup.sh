# Shared set-up for scripts/run, scripts/test and scripts/bench; meant to be sourced.
# Installs the missing Debian packages listed in scripts/packages.txt, then offers
# fracticon_build DIR TYPE [CMAKE_ARGS...] to configure and build with CMake.

FRACTICON_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fracticon_install_packages() {
  local wanted missing=()
  mapfile -t wanted < <(grep -v -e '^#' -e '^[[:space:]]*$' "$FRACTICON_ROOT/scripts/packages.txt")
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "fracticon: need root or sudo to install: ${missing[*]}" >&2; return 1; }
    sudo=(sudo)
  fi
  echo "fracticon: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq >/dev/null || { echo "fracticon: apt-get update failed" >&2; return 1; }
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    { echo "fracticon: could not install ${missing[*]}" >&2; return 1; }
}

# fracticon_build DIR BUILD_TYPE [extra cmake arguments...]
fracticon_build() {
  local dir=$1 type=$2
  shift 2
  cmake -S "$FRACTICON_ROOT" -B "$FRACTICON_ROOT/$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null &&
    cmake --build "$FRACTICON_ROOT/$dir" -j"$(nproc)" -- --no-print-directory >/dev/null ||
    { echo "fracticon: build in $dir failed; rerun: cmake --build $FRACTICON_ROOT/$dir" >&2; return 1; }
}
