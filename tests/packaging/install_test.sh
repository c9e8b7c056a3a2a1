#!/usr/bin/env bash
# What `cmake --install` puts in a prefix: both programs, their manual pages (which render
# without warnings), the bash completion, the menu entry and the AppStream description, and
# the last two pass the validators that distributions run (desktop-file-validate from
# desktop-file-utils, appstreamcli from appstream). A validator that is not installed skips
# the test (exit 77) rather than passing it.
# usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in desktop-file-validate appstreamcli; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
fail() {
  echo "FAIL: $*"
  status=1
}
for file in bin/kestrum bin/kestrum-cli share/man/man1/kestrum.1 share/man/man1/kestrum-cli.1 \
  share/bash-completion/completions/kestrum-cli share/applications/kestrum.desktop \
  share/metainfo/com.example.kestrum.metainfo.xml share/icons/hicolor/128x128/apps/kestrum.png; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done

desktop="$prefix/share/applications/kestrum.desktop"
if ! out=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$out" ]; then
  fail "desktop-file-validate: $out"
fi
if ! out=$(appstreamcli validate --no-net --pedantic \
  "$prefix/share/metainfo/com.example.kestrum.metainfo.xml" 2>&1); then
  fail "appstreamcli validate: $out"
fi

if command -v groff >/dev/null; then
  for page in kestrum kestrum-cli; do
    out=$(groff -man -ww -z -Tutf8 "$prefix/share/man/man1/$page.1" 2>&1)
    [ -z "$out" ] || fail "$page.1: $out"
    grep -q "@" "$prefix/share/man/man1/$page.1" && fail "$page.1 has an unreplaced @VARIABLE@"
  done
fi
[ $status -eq 0 ] && echo "ok: installed files present and valid"
exit $status
