#!/usr/bin/env bash
# debian-source.sh PACKAGE VERSION DEST
# Unpacks Debian's source package PACKAGE at VERSION into DEST through an apt
# configuration of its own (deb-src entries made from the machine's Debian
# archives, its own lists and cache below DEST), so the machine's package
# sources stay as they are.
set -euo pipefail
pkg=$1 version=$2 dest=$3
apt_dir=$(dirname "$dest")/.apt-source
mkdir -p "$dest" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
list=$apt_dir/sources.list
: >"$list"
# deb822 files: each stanza's URIs, Suites, Components and Signed-By.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk -v out="$list" '
    function flush() {
      if (uris ~ /debian/ && types ~ /(^| )deb( |$)/) {
        n = split(suites, s, " ")
        for (i = 1; i <= n; i++) {
          opt = signed != "" ? " [signed-by=" signed "]" : ""
          printf "deb-src%s %s %s %s\n", opt, uris, s[i], comps >> out
        }
      }
      types = uris = suites = comps = signed = ""
    }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
    /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
    /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
    /^Components:/ { sub(/^Components:[ \t]*/, ""); comps = $0 }
    /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); signed = $0 }
    END { flush() }' "$f"
done
# One-line lists.
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  grep -E '^deb [^#]*debian' "$f" | sed 's/^deb /deb-src /' >>"$list" || true
done
[ -s "$list" ] || { echo "no Debian archive among the machine's apt sources" >&2; exit 1; }
opts=(-o "Dir::Etc::SourceList=$list" -o "Dir::Etc::SourceParts=$apt_dir/none"
      -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
      -o "APT::Sandbox::User=$(id -un)" -qq)
apt-get "${opts[@]}" update
cd "$dest"
apt-get "${opts[@]}" source "$pkg=$version"
