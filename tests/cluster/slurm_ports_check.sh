#!/usr/bin/env bash
# slurm_ports_check.sh SOURCE_DIR: slurm_local_ports of
# scripts/slurm-local.sh, which chooses the test cluster's ports, on kernel
# socket tables of known content and on this host with a port held by a
# listening socket (no cluster, no root).
set -euo pipefail
# shellcheck source=/dev/null
. "$1/scripts/slurm-local.sh"
tmp=$(mktemp -d /tmp/dirpole_slurm_ports_XXXXXX)
holder=
trap '[[ -z $holder ]] || kill "$holder" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() {
    echo "slurm_ports_check: FAILED: $*" >&2
    exit 1
}

# Tables as /proc/net/tcp and tcp6 write them: a heading, then a socket a
# line, the local port in hexadecimal (41B1 = 16817), the state after the
# remote address (0A listening, 06 TIME_WAIT, 01 established).
cat >"$tmp/tcp" <<'TABLE'
  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
   0: 00000000:41B1 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1040 1 0 100 0 0 10 0
   1: 0100007F:41B6 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 1041 1 0 100 0 0 10 0
TABLE
cat >"$tmp/tcp6" <<'TABLE'
  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
   0: 00000000000000000000000000000000:41B3 00000000000000000000000000000000:0000 06 00000000:00000000 00:00000000 00000000     0        0 1042 1 0 100 0 0 10 0
TABLE
: >"$tmp/none"
# COUNT, the tables (joined by @), the first port expected: 16817, 16819
# and 16822 are taken (a listener, a closing socket, a connection).
while read -r count tables expected; do
    IFS=@ read -r -a files <<<"$tables"
    got=$(slurm_local_ports "$count" "${files[@]/#/$tmp/}") || fail "$count ports in $tables: none found"
    [[ $got == "$expected" ]] || fail "$count ports in $tables: $got, expected $expected"
done <<'CASES'
5 none 16817
1 tcp 16818
4 tcp 16818
5 tcp 16823
5 tcp6 16820
2 tcp@tcp6 16820
5 tcp@tcp6 16823
CASES

# This host: the port chosen, once held by a listener, is chosen no more.
first=$(slurm_local_ports 3) || fail "no free ports on this host"
perl -MIO::Socket::INET -e '
    my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $ARGV[0], Listen => 1, ReuseAddr => 1)
        or die "cannot listen on $ARGV[0]: $!\n";
    open(my $f, ">", $ARGV[1]) or die; close $f;
    sleep 600;' "$((first + 1))" "$tmp/listening" &
holder=$!
while [[ ! -e $tmp/listening ]]; do
    kill -0 "$holder" 2>/dev/null || fail "could not hold port $((first + 1))"
    sleep 0.05
done
again=$(slurm_local_ports 3) || fail "no free ports on this host with $((first + 1)) held"
((again > first + 1)) || fail "port $((first + 1)) is held, yet ports $again to $((again + 2)) were chosen"
echo "slurm_ports_check: passed (here: $first, then $again with $((first + 1)) held)"
