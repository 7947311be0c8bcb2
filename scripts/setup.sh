# shellcheck shell=bash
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

# fracticon_build DIR BUILD_TYPE [extra cmake arguments...]: configures and builds in DIR below the
# project, keeping the compiler's output in DIR/build.log and showing its end when the build fails.
fracticon_build() {
  local dir=$FRACTICON_ROOT/$1 type=$2
  shift 2
  mkdir -p "$dir"
  echo "fracticon: building in $dir (compiler output in $dir/build.log)" >&2
  if ! { cmake -S "$FRACTICON_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" &&
         cmake --build "$dir" -j"$(nproc)"; } >"$dir/build.log" 2>&1; then
    tail -n 40 "$dir/build.log" >&2
    echo "fracticon: the build in $dir failed; the whole log is $dir/build.log" >&2
    return 1
  fi
}
