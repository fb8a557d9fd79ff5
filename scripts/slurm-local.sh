#!/usr/bin/env bash
# A Slurm cluster on this host, for tests: munged, slurmctld and several
# slurmd, every file under one scratch folder, private ports, run as root
# without systemd. Sourced; the caller sets a trap that calls
# slurm_local_stop.
#
#   slurm_local_start DIR NODES CPUS   starts it; exports SLURM_CONF (every
#                                      folder above DIR must be open to all:
#                                      munged checks its socket's path)
#   slurm_local_stop                   cancels jobs, stops every daemon by pid
#   slurm_local_ports COUNT [TABLE...] the first of COUNT consecutive ports,
#                                      from 16817 up, that no TCP socket here
#                                      uses (TABLE: /proc/net/tcp and tcp6)
#
# The ports are chosen free, slurmctld's first, then slurmd's default, then
# one per node, so that another Slurm on the host (or a second run of this)
# does not stop the daemons; a daemon that still fails to bind is named
# with its port.
#
# Settings, and why: the cgroup plugins cannot work here (no freezer
# controller; jobs would "succeed" with no output), so processes are tracked
# by their parent and tasks are not confined (the task's own command limits
# its threads to SLURM_CPUS_PER_TASK); consumable cores so that several
# tasks share a node; a short slurmd timeout and credential lifetime so
# that a lost node is noticed in seconds; an afterok on a failed array
# cancels its dependant instead of leaving it pending forever.

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    echo "usage: . scripts/slurm-local.sh (from bash; it defines the functions above and runs nothing)" >&2
    exit 2
fi
SLURM_LOCAL_PIDS=()
SLURM_LOCAL_NAMES=()  # each daemon's name and port, and its logs' stem
SLURM_LOCAL_LOGS=()
SLURM_LOCAL_DIR=
SLURM_LOCAL_PORT=

slurm_local_fail() {
    echo "slurm-local: $*" >&2
    return 1
}

slurm_local_ports() {
    local count=$1 table local_address state port base p
    shift
    (($#)) || set -- /proc/net/tcp /proc/net/tcp6
    local -A used=()
    # Every socket's local port, whatever its state (a port in TIME_WAIT
    # cannot be bound either); the tables give it in hexadecimal.
    for table; do
        [[ -r $table ]] || continue
        while read -r _ local_address _ state _; do
            [[ $local_address == *:* && $state =~ ^[0-9A-F]{2}$ ]] || continue
            port=${local_address##*:}
            used[$((16#$port))]=1
        done <"$table"
    done
    for ((base = 16817; base + count <= 32768; base++)); do
        for ((p = base; p < base + count; p++)); do
            [[ -z ${used[$p]:-} ]] || break
        done
        ((p < base + count)) || { echo "$base"; return 0; }
        base=$p
    done
    slurm_local_fail "no $count consecutive free ports from 16817 to 32767"
}

slurm_local_start() {
    local dir=$1 nodes=$2 cpus=$3
    SLURM_LOCAL_DIR=$dir
    mkdir -p "$dir"/{munge,state,log,spool}
    chmod 755 "$dir" "$dir/munge"  # munged refuses a socket folder others cannot enter

    dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
    chmod 400 "$dir/munge/munge.key"
    munged -F --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
        --pid-file="$dir/munge/munged.pid" --log-file="$dir/log/munged.log" \
        --seed-file="$dir/munge/munged.seed" >>"$dir/log/munged.log" 2>&1 &
    SLURM_LOCAL_PIDS+=($!)
    SLURM_LOCAL_NAMES+=(munged) SLURM_LOCAL_LOGS+=(munged)

    local port
    port=$(slurm_local_ports $((nodes + 2))) || return 1
    SLURM_LOCAL_PORT=$port
    cat >"$dir/slurm.conf" <<CONF
ClusterName=dirpoleci
SlurmctldHost=localhost
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket,cred_expire=30
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd-%n.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
ReturnToService=2
SlurmdTimeout=10
DependencyParameters=kill_invalid_depend
SchedulerParameters=batch_sched_delay=0
MinJobAge=3600
MpiDefault=none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/log/jobcomp.txt
NodeName=n[1-$nodes] NodeHostname=localhost NodeAddr=127.0.0.1 Port=[$((port + 2))-$((port + 1 + nodes))] CPUs=$cpus State=UNKNOWN
PartitionName=ci Nodes=n[1-$nodes] Default=YES MaxTime=INFINITE State=UP
CONF
    export SLURM_CONF=$dir/slurm.conf

    local t=0
    while [[ ! -S $dir/munge/munge.socket ]]; do
        ((t++ < 100)) || { slurm_local_fail "munged did not start: $(tail -3 "$dir/log/munged.log" 2>/dev/null)"; return 1; }
        sleep 0.05
    done
    slurmctld -D -i -f "$SLURM_CONF" >"$dir/log/slurmctld.out" 2>&1 &
    SLURM_LOCAL_PIDS+=($!)
    SLURM_LOCAL_NAMES+=("slurmctld (port $port)") SLURM_LOCAL_LOGS+=(slurmctld)
    local n
    for ((n = 1; n <= nodes; n++)); do
        slurmd -D -N "n$n" -f "$SLURM_CONF" >"$dir/log/slurmd-n$n.out" 2>&1 &
        SLURM_LOCAL_PIDS+=($!)
        SLURM_LOCAL_NAMES+=("slurmd n$n (port $((port + 1 + n)))") SLURM_LOCAL_LOGS+=("slurmd-n$n")
    done

    # Up when every node is idle; a drained or down node fails with its reason.
    t=0
    while :; do
        local states
        states=$(sinfo -h -N -o '%N %t' 2>/dev/null | sort -u)
        if [[ $(grep -c ' idle$' <<<"$states") -eq $nodes ]]; then
            return 0
        fi
        if grep -Eq ' (drain|drng|drained|down)\*?$' <<<"$states" && ((t > 40)); then
            slurm_local_fail "a node is not in service: $(sinfo -h -R -o '%N: %E' 2>/dev/null | tr '\n' ' ')"
            return 1
        fi
        if ((t++ > 300)); then
            slurm_local_fail "the cluster did not come up in 30 s: nodes: ${states:-none}; slurmctld: $(tail -3 "$dir/log/slurmctld.log" 2>/dev/null)"
            return 1
        fi
        local i why
        for i in "${!SLURM_LOCAL_PIDS[@]}"; do
            kill -0 "${SLURM_LOCAL_PIDS[i]}" 2>/dev/null && continue
            why=
            grep -qs 'Address already in use' "$dir/log/${SLURM_LOCAL_LOGS[i]}".* &&
                why=": its port is taken by another program (Address already in use)"
            slurm_local_fail "${SLURM_LOCAL_NAMES[i]}, pid ${SLURM_LOCAL_PIDS[i]}, ended at start-up$why; see $dir/log"
            return 1
        done
        sleep 0.1
    done
}

slurm_local_stop() {
    [[ -n $SLURM_LOCAL_DIR ]] || return 0
    # Jobs first, while slurmctld (the second daemon started) can still end them.
    if ((${#SLURM_LOCAL_PIDS[@]} > 1)) && kill -0 "${SLURM_LOCAL_PIDS[1]}" 2>/dev/null; then
        timeout 10 scancel --quiet --full --user=root 2>/dev/null || true
    fi
    local pid
    # Daemons last started first: the slurmd, then slurmctld, then munged.
    for ((i = ${#SLURM_LOCAL_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${SLURM_LOCAL_PIDS[i]}
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${SLURM_LOCAL_PIDS[@]}"; do
        local t=0
        while kill -0 "$pid" 2>/dev/null && ((t++ < 50)); do sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    SLURM_LOCAL_PIDS=() SLURM_LOCAL_NAMES=() SLURM_LOCAL_LOGS=()
}
