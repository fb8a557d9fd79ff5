# A Slurm cluster on this host, for tests: munged, slurmctld and several
# slurmd, every file under one scratch folder, private ports, run as root
# without systemd. Sourced; the caller sets a trap that calls
# slurm_local_stop.
#
#   slurm_local_start DIR NODES CPUS   starts it; exports SLURM_CONF (every
#                                      folder above DIR must be open to all:
#                                      munged checks its socket's path)
#   slurm_local_stop                   cancels jobs, stops every daemon by pid
#
# Settings, and why: the cgroup plugins cannot work here (no freezer
# controller; jobs would "succeed" with no output), so processes are tracked
# by their parent and tasks are not confined (the task's own command limits
# its threads to SLURM_CPUS_PER_TASK); consumable cores so that several
# tasks share a node; a short slurmd timeout and credential lifetime so
# that a lost node is noticed in seconds; an afterok on a failed array
# cancels its dependant instead of leaving it pending forever.

SLURM_LOCAL_PIDS=()
SLURM_LOCAL_DIR=

slurm_local_fail() {
    echo "slurm-local: $*" >&2
    return 1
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

    local last=$((17000 + nodes))
    cat >"$dir/slurm.conf" <<CONF
ClusterName=dirpoleci
SlurmctldHost=localhost
SlurmctldPort=16817
SlurmdPort=16818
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
NodeName=n[1-$nodes] NodeHostname=localhost NodeAddr=127.0.0.1 Port=[17001-$last] CPUs=$cpus State=UNKNOWN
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
    local n
    for ((n = 1; n <= nodes; n++)); do
        slurmd -D -N "n$n" -f "$SLURM_CONF" >"$dir/log/slurmd-n$n.out" 2>&1 &
        SLURM_LOCAL_PIDS+=($!)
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
        local pid
        for pid in "${SLURM_LOCAL_PIDS[@]}"; do
            kill -0 "$pid" 2>/dev/null || { slurm_local_fail "a daemon (pid $pid) ended at start-up; see $dir/log"; return 1; }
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
    SLURM_LOCAL_PIDS=()
}
