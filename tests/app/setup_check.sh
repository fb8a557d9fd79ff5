#!/usr/bin/env bash
# setup_check.sh SOURCE_DIR: runs scripts/setup as a user who is not root,
# with a package missing, against stand-ins for id, dpkg-query, sudo and
# apt-get on a PATH of their own, and checks its status and what it says: it
# installs only through a sudo that lets the user in without a password, and
# otherwise prints the apt-get line to run as root and exits with 3.
set -euo pipefail
setup=$1/scripts/setup
bash=$(type -P bash)
scratch=$(mktemp -d /tmp/dirpole_setup_XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "setup_check: $*" >&2; exit 1; }

# case NAME SUDO EXPECTED_STATUS EXPECTED_TEXT: SUDO is "none" (no sudo),
# "refuses" (sudo -n fails, as without a password) or "lets in".
case_() {
  local name=$1 sudo=$2 expected=$3 text=$4
  local bin=$scratch/$name
  mkdir -p "$bin"
  for tool in grep env true; do ln -s "$(type -P "$tool")" "$bin/$tool"; done
  printf '#!%s\necho 1000\n' "$bash" >"$bin/id"
  printf '#!%s\nexit 1\n' "$bash" >"$bin/dpkg-query"  # every package missing
  printf '#!%s\necho "apt-get $*" >>%q\n' "$bash" "$scratch/$name.log" >"$bin/apt-get"
  case $sudo in
    refuses) printf '#!%s\necho "sudo: a password is required" >&2; exit 1\n' "$bash" >"$bin/sudo" ;;
    "lets in") printf '#!%s\n[ "$1" = -n ] || exit 1; shift; exec "$@"\n' "$bash" >"$bin/sudo" ;;
  esac
  chmod +x "$bin/id" "$bin/dpkg-query" "$bin/apt-get"
  [ ! -e "$bin/sudo" ] || chmod +x "$bin/sudo"
  local status=0
  PATH=$bin "$bash" "$setup" --render >"$scratch/$name.out" 2>"$scratch/$name.err" || status=$?
  [ "$status" -eq "$expected" ] || fail "$name: status $status, expected $expected: $(cat "$scratch/$name.err")"
  grep -qF -- "$text" "$scratch/$name.out" "$scratch/$name.err" || fail "$name: no \"$text\" in what it printed"
  if [ "$expected" -ne 0 ]; then
    grep -q installing "$scratch/$name.out" && fail "$name: says it is installing"
    [ ! -e "$scratch/$name.log" ] || fail "$name: ran apt-get"
  fi
}

line="apt-get update && apt-get install -y cmake ninja-build g++ libpng-dev nlohmann-json3-dev libssl-dev libopenexr-dev"
case_ no-sudo none 3 "$line"
case_ sudo-refuses refuses 3 "sudo does not let this user in without a password; as root, run:"
case_ sudo-refuses-line refuses 3 "$line"
case_ sudo-lets-in "lets in" 0 "installing: cmake ninja-build g++ libpng-dev nlohmann-json3-dev libssl-dev libopenexr-dev"
grep -q "install -y -q cmake" "$scratch/sudo-lets-in.log" || fail "sudo-lets-in: apt-get install was not run"
echo "setup_check: passed"
