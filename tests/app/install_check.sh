#!/usr/bin/env bash
# install_check.sh BUILD_DIR VERSION: installs BUILD_DIR into a scratch prefix
# and checks what lands where, and that both installed programs tell VERSION.
set -euo pipefail
build=$1 version=$2
prefix=$(mktemp -d /tmp/dirpole_install_XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "install_check: $*" >&2; exit 1; }
for tool in dirpole pfmtool; do
  [ -x "$prefix/bin/$tool" ] || fail "$prefix/bin/$tool is missing"
  out=$("$prefix/bin/$tool" --version) || fail "$tool --version exited with $?"
  [ "$out" = "$tool $version" ] || fail "$tool --version printed \"$out\", expected \"$tool $version\""
done
[ -f "$prefix/share/doc/dirpole/README.md" ] || fail "the README is not in $prefix/share/doc/dirpole"
# The documents install as the tree docs/ holds them (their data files in
# docs/data/ too), and nothing else does.
while IFS= read -r name; do
  [ -f "$prefix/share/doc/dirpole/docs/$name" ] || fail "docs/$name is not in $prefix/share/doc/dirpole/docs"
done < <(cd "$(dirname "$0")/../../docs" && find . -type f | sed 's|^\./||')
extra=$(cd "$prefix" && find . -type f ! -path ./bin/dirpole ! -path ./bin/pfmtool ! -path ./share/doc/dirpole/README.md \
  ! -path './share/doc/dirpole/docs/*')
[ -z "$extra" ] || fail "unexpected files installed: $extra"
echo "installed: bin/dirpole bin/pfmtool share/doc/dirpole/README.md and docs/, version $version"
