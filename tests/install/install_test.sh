#!/usr/bin/env bash
# Installs BUILD_DIR into an empty prefix and packs it as a Debian package; both hold the
# programs, desktop entry, icons, man pages, completions and example config, and the installed
# kelvra --version runs.
# Usage: install_test.sh BUILD_DIR VERSION [DPKG_DEB]
set -euo pipefail
build="$1" version="$2" dpkg_deb="${3:-}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
fail() { echo "FAIL: $*" >&2; exit 1; }

expected=(
  bin/kelvra bin/kelvra-ai
  share/applications/kelvra.desktop
  share/icons/hicolor/scalable/apps/kelvra.svg
  share/icons/hicolor/48x48/apps/kelvra.png share/icons/hicolor/256x256/apps/kelvra.png
  share/man/man1/kelvra.1 share/man/man1/kelvra-ai.1
  share/bash-completion/completions/kelvra share/bash-completion/completions/kelvra-ai
  share/zsh/vendor-completions/_kelvra share/zsh/vendor-completions/_kelvra-ai
  share/fish/vendor_completions.d/kelvra.fish share/fish/vendor_completions.d/kelvra-ai.fish
  share/doc/kelvra/config.example.toml
)

check_tree() {  # prefix
  for f in "${expected[@]}"; do
    [[ -s "$1/$f" ]] || fail "missing or empty: $1/$f"
  done
  out="$("$1/bin/kelvra" --version)" || fail "$1/bin/kelvra --version exited with $?"
  [[ "$out" == *"kelvra $version"* ]] || fail "kelvra --version printed: $out"
  "$1/bin/kelvra-ai" --version >/dev/null || fail "kelvra-ai --version exited with $?"
  # Each program's usage names itself.
  "$1/bin/kelvra-ai" --help | grep -q '^Usage: kelvra-ai ' || fail "kelvra-ai --help usage line"
  "$1/bin/kelvra" --help | grep -q '^Usage: kelvra ' || fail "kelvra --help usage line"
  grep -q '^Exec=kelvra' "$1/share/applications/kelvra.desktop" || fail "desktop entry Exec"
  grep -q "$version" "$1/share/man/man1/kelvra.1" || fail "man page without the version"
}

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
check_tree "$tmp/prefix"
echo "install: ok"

if [[ -z "$dpkg_deb" ]]; then
  echo "dpkg-deb not found; package not checked"
  exit 0
fi
(cd "$build" && cpack -G DEB -B "$tmp/pkg" >/dev/null) || fail "cpack failed"
deb="$(ls "$tmp"/pkg/*.deb)"
depends="$("$dpkg_deb" -f "$deb" Depends)"
for lib in libglfw3 libfreetype6 libcurl4; do
  [[ "$depends" == *"$lib"* ]] || fail "package Depends lacks $lib: $depends"
done
"$dpkg_deb" -x "$deb" "$tmp/root"
check_tree "$tmp/root/usr"
echo "package: ok ($(basename "$deb"); Depends: $depends)"
