# shellcheck shell=bash
# Making fracticon's Debian package from a build; meant to be sourced after setup.sh. Used by
# scripts/package on this machine and inside the arm64 root for the cross build.

# fracticon_version: the version project() in CMakeLists.txt gives.
fracticon_version() {
  sed -n 's/^project(fracticon VERSION \([0-9.]*\).*/\1/p' "$FRACTICON_ROOT/CMakeLists.txt"
}

# fracticon_build_for_package DIR [CMAKE_ARGS...]: a Release build in DIR without the tests, with
# the hardening flags Debian builds its packages with (dpkg-buildflags: fortified functions, stack
# protection, read-only relocations bound at start), for DEB_HOST_ARCH when that is set.
fracticon_build_for_package() {
  local dir=$1
  shift
  local flags=(env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get)
  CPPFLAGS=$("${flags[@]}" CPPFLAGS) CXXFLAGS="$("${flags[@]}" CPPFLAGS) $("${flags[@]}" CXXFLAGS)" \
    LDFLAGS=$("${flags[@]}" LDFLAGS) fracticon_build "$dir" Release -DBUILD_TESTING=OFF "$@"
}

# fracticon_make_deb BUILD_DIR ARCH OUT_DIR: dist/fracticon_VERSION_ARCH.deb in OUT_DIR from the
# Release build in BUILD_DIR (for ARCH, this machine's or a cross build's): what `cmake --install
# --strip` gives under /usr, the copyright and changelog Debian wants, and Depends computed by
# dpkg-shlibdeps from the libraries the program links. Prints the package's path.
fracticon_make_deb() {
  local build=$1 arch=$2 out=$3 version stage work depends
  version=$(fracticon_version)
  work=$(mktemp -d)
  stage=$work/stage
  DESTDIR=$stage cmake --install "$build" --prefix /usr --strip >/dev/null
  local doc=$stage/usr/share/doc/fracticon
  mkdir -p "$doc"
  {
    echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    echo "Upstream-Name: fracticon"
    echo
    echo "Files: *"
    echo "Copyright: 2027 the fracticon authors"
    echo "License: Expat"
    # The license's text, each line indented, an empty one as " .".
    sed -n '/^Permission/,$p' "$FRACTICON_ROOT/LICENSE" | sed -e 's/^$/./' -e 's/^/ /'
  } >"$doc/copyright"
  # A package of its own making (native: no Debian revision), so one changelog.
  {
    echo "fracticon ($version) unstable; urgency=medium"
    echo
    echo "  * fracticon $version."
    echo
    echo " -- the fracticon authors <fracticon@users.noreply.github.com>  $(date -R -d @"${SOURCE_DATE_EPOCH:-$(git -C "$FRACTICON_ROOT" log -1 --format=%ct 2>/dev/null || date +%s)}")"
  } | gzip -9n >"$doc/changelog.gz"
  find "$stage" -type d -exec chmod 755 {} +
  find "$stage" -type f -exec chmod 644 {} +
  chmod 755 "$stage/usr/bin/fracticon"

  # dpkg-shlibdeps reads the package's name from a debian/control; for a cross build it takes the
  # architecture (and so the objdump and the libraries' folder) from DEB_HOST_ARCH.
  mkdir -p "$work/debian"
  printf 'Source: fracticon\n\nPackage: fracticon\nArchitecture: any\n' >"$work/debian/control"
  depends=$(cd "$work" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O -e "$stage/usr/bin/fracticon" 2>"$work/shlibdeps.log" |
    sed -n 's/^shlibs:Depends=//p') || true
  [[ -n $depends ]] || { cat "$work/shlibdeps.log" >&2; echo "fracticon: dpkg-shlibdeps found no dependencies" >&2; return 1; }

  mkdir -p "$stage/DEBIAN"
  (cd "$stage" && find usr -type f -exec md5sum {} + | sort -k2) >"$stage/DEBIAN/md5sums"
  cat >"$stage/DEBIAN/control" <<CONTROL
Package: fracticon
Version: $version
Architecture: $arch
Maintainer: the fracticon authors <fracticon@users.noreply.github.com>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: x11
Priority: optional
Description: demo whose only output is its own animated application icon
 fracticon renders a 128x128 frame twenty times a second, a Julia-set fractal
 in a cycling palette under a line of scrolling text, and shows it as the icon
 of its window and of its system tray entry. Without a display it draws in the
 terminal, and it records the animation as raw frames, a GIF or PNG files.
CONTROL
  mkdir -p "$out"
  local deb=$out/fracticon_${version}_${arch}.deb
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
  rm -rf "$work"
  echo "$deb"
}

# fracticon_check_installed DEB: installs DEB with apt as a user would (apt install ./FILE.deb,
# what it depends on coming from the archive), then checks what it installed: fracticon --version
# from PATH, its man page through man, and its completions as bash, zsh and fish load them (those
# that are installed). As root, on a machine with the Debian archive in its sources.
fracticon_check_installed() {
  local deb=$1 version
  version=$(fracticon_version)
  cp "$deb" /tmp/fracticon-check.deb
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/fracticon-check.deb >/tmp/fracticon-check.log 2>&1 ||
    { tail -n 20 /tmp/fracticon-check.log >&2; echo "fracticon: apt could not install $deb" >&2; return 1; }
  rm -f /tmp/fracticon-check.deb
  local got
  got=$(cd / && env -i PATH=/usr/local/bin:/usr/bin:/bin fracticon --version) ||
    { echo "fracticon: the installed fracticon --version failed" >&2; return 1; }
  [[ $got == "fracticon $version" ]] || { echo "fracticon: the installed program says '$got'" >&2; return 1; }
  if command -v man >/dev/null; then
    # Read whole before it is searched: grep -q stops reading at the first match, and man, cut
    # off, would fail the pipeline.
    local page
    page=$(MANWIDTH=80 man fracticon 2>&1 | sed 's/.\x08//g')
    grep -q '^OPTIONS' <<<"$page" || { echo "fracticon: man fracticon shows no page" >&2; return 1; }
  fi
  if [[ -r /usr/share/bash-completion/bash_completion ]]; then
    # bash-completion loads the file on the first completion of the command.
    bash -c 'source /usr/share/bash-completion/bash_completion
      _comp_load fracticon 2>/dev/null || __load_completion fracticon
      [[ $(complete -p fracticon) == *_fracticon* ]]' ||
      { echo "fracticon: bash does not load the completion" >&2; return 1; }
  fi
  if command -v zsh >/dev/null; then
    zsh -fc 'autoload -Uz compinit && compinit -u -d /tmp/fracticon-zcompdump && [[ ${_comps[fracticon]} == _fracticon ]]' ||
      { echo "fracticon: zsh does not load the completion" >&2; return 1; }
    rm -f /tmp/fracticon-zcompdump
  fi
  if command -v fish >/dev/null; then
    [[ $(fish -c 'complete -C"fracticon --autostart "' | cut -f1 | sort | paste -sd' ') == 'off on' ]] ||
      { echo "fracticon: fish does not load the completion" >&2; return 1; }
  fi
  echo "fracticon: $(basename "$deb") installed; fracticon --version, man fracticon and the completions work" >&2
}
