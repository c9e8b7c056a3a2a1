#!/usr/bin/env bash
# kestrum-cli's bash completion offers GIF files (any case) and folders, folders after -o, and
# option names, in a plain bash (no extglob, no bash-completion package) and, where that
# package is installed, with it loaded.
# usage: completion_test.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir sub dir.gif "with space"
touch a.gif B.GIF c.png notgif sub/x.gif "with space/y.Gif"

check() {  # label, preamble to run before sourcing the completion
  local label=$1 preamble=$2 got
  got=$(bash --norc --noprofile -c "
    $preamble
    source '$completion'
    t() {
      COMP_WORDS=(\"\$@\"); COMP_CWORD=\$((\$# - 1)); COMPREPLY=()
      _kestrum_cli
      printf '%s|' \"\${COMPREPLY[@]}\"; echo
    }
    t kestrum-cli ''
    t kestrum-cli -qO s
    t kestrum-cli 'with space/'
    t kestrum-cli -o ''
    t kestrum-cli --output = ''
    t kestrum-cli --jo
    t kestrum-cli --jobs = ''
    t kestrum-cli --qu
  ")
  local want="a.gif|B.GIF|dir.gif|sub|with space|
sub|
with space/y.Gif|
dir.gif|sub|with space|
dir.gif|sub|with space|
--jobs=|
1|2|4|8|16|
--quiet|"
  # compgen lists in the shell's collation order; compare each line as a set.
  normalise() { while IFS= read -r line; do tr '|' '\n' <<<"$line" | sort | tr '\n' '|'; echo; done; }
  if [ "$(normalise <<<"$got")" != "$(normalise <<<"$want")" ]; then
    echo "FAIL ($label): have"
    echo "$got"
    echo "want"
    echo "$want"
    return 1
  fi
  echo "ok ($label)"
}

status=0
check "plain bash" "shopt -u extglob" || status=1
for package in /usr/share/bash-completion/bash_completion /etc/bash_completion; do
  if [ -r "$package" ]; then
    check "with $package" "source '$package'" || status=1
    break
  fi
done
exit $status
