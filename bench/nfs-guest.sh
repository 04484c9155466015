# shellcheck shell=dash disable=SC2086,SC2046,SC2153
# (word lists split on purpose; the settings come from bench/nfs.py)
# The NFS benchmark's part inside the user-mode Linux guest (run by
# bench/nfs.py, which puts the settings in front of it): serves the trees
# with the kernel's nfsd over the guest's loopback, mounts them with NFS v3
# and v4.2 behind netem's delay and times every tool on a fresh mount.
#
# Settings: PROGRAM WALKER GENERATOR, TREES ("name:shape,arguments" ... as
# bench/maketree takes them), VERSIONS (3 4.2), ROUND_TRIPS_MS, RUNS,
# SERIAL_RUNS_AT (the round trip in ms from which du, find and the
# one-thread walker run once), SOFT (1: also the soft mount whose server
# stops answering; only: nothing else).
#
# Lines it prints for bench/nfs.py:
#   FIND tree directories files bytes all-bytes
#   CHECK tree version tool ok|differs [what it printed]
#   SAMPLE version round-trip-ms tree tool run wall-s user-s sys-s guest-busy-s
#   SOFT version key value...
set -u
EXPORT=/tmp/export
MNT=/tmp/mnt

fail() { echo "FAIL $*"; exit 1; }

start_server() {
    ip link set lo up || fail "no loopback"
    # The host's / is the guest's: the server's state stays in the guest.
    mount -t tmpfs nfsstate /var/lib/nfs || fail "cannot mount /var/lib/nfs"
    mkdir -p /var/lib/nfs/v4recovery /var/lib/nfs/rpc_pipefs "$EXPORT" "$MNT"
    : > /var/lib/nfs/etab
    mount -t tmpfs -o size=512m export "$EXPORT" || fail "cannot mount the export's tmpfs"
    mount -t nfsd nfsd /proc/fs/nfsd || fail "no nfsd"
    # NFSv4 refuses opens during its grace period after a start.
    echo 10 > /proc/fs/nfsd/nfsv4gracetime
    echo 10 > /proc/fs/nfsd/nfsv4leasetime
    rpcbind -w || fail "rpcbind"
    # tmpfs has no device number the server could name it by: fsid; 0 makes
    # it NFSv4's root, so v4 mounts /NAME and v3 $EXPORT/NAME.
    exportfs -i -o rw,fsid=0,no_subtree_check,no_root_squash,insecure "127.0.0.1:$EXPORT" || fail "exportfs"
    rpc.mountd 2> /dev/null || fail "rpc.mountd"
    rpc.nfsd 16 || fail "rpc.nfsd"
}

make_trees() {
    local tree_entry name args
    for tree_entry in $TREES; do
        name=${tree_entry%%:*}
        args=$(echo "${tree_entry#*:}" | tr , ' ')
        set -- $args
        local shape=$1
        shift
        "$GENERATOR" "$shape" "$EXPORT/$name" "$@" > /dev/null || fail "generating $name"
    done
}

mount_tree() {  # mount_tree VERSION TREE [OPTIONS]
    local version=$1 tree=$2 extra=${3:-}
    if [ "$version" = 3 ]; then
        mount -t nfs -o "vers=3,nolock$extra" "127.0.0.1:$EXPORT/$tree" "$MNT"
    else
        mount -t nfs -o "vers=$version$extra" "127.0.0.1:/$tree" "$MNT"
    fi || fail "cannot mount $tree with NFS v$version"
}

unmount_tree() { umount "$MNT" || umount -f "$MNT" || umount -l "$MNT"; }

set_round_trip() {  # set_round_trip MS: netem delays each direction by half
    tc qdisc del dev lo root 2> /dev/null
    [ "$1" = 0 ] && return 0
    local half
    half=$(awk -v r="$1" 'BEGIN { printf "%gms", r / 2 }')
    tc qdisc add dev lo root netem delay "$half" || fail "netem"
}

# run_tool TOOL [COMMAND...]: the tool on $MNT (under COMMAND, such as
# /usr/bin/time), its output to standard output.
run_tool() {
    local tool=$1
    shift
    case $tool in
        du) "$@" du -sb "$MNT" ;;
        find) "$@" find "$MNT" -printf '%s\n' ;;
        walker1) "$@" "$WALKER" "$MNT" 1 ;;
        walker64) "$@" "$WALKER" "$MNT" 64 ;;
        quarrow) "$@" env -u QUARROW_READERS -u QUARROW_DIAGNOSTICS "$PROGRAM" "$MNT" C 4 ;;
    esac
}

# Processor time of the whole guest (the client, nfsd, the network), in
# seconds: user, nice, system, irq, softirq and steal ticks of /proc/stat.
guest_busy() { awk '/^cpu / { printf "%.2f\n", ($2 + $3 + $4 + $7 + $8 + $9) / 100 }' /proc/stat; }

# What a tool printed, in find's terms: "directories files bytes", or the
# bytes of every entry for du.
figures_of() {
    case $1 in
        du) awk '{ print $1 }' /tmp/tool.out ;;
        find) awk '{ s += $1 } END { printf "%.0f\n", s }' /tmp/tool.out ;;
        walker1 | walker64) cat /tmp/tool.out ;;
        quarrow) sed -n '1s/ .*//p; 2s/ .*//p; 3s/ .*//p' /tmp/tool.out | tr '\n' ' ' | sed 's/ $//' ;;
    esac
}

find_figures() {  # FIND line of a tree, from the export itself
    find "$EXPORT/$1" -printf '%y %s\n' | awk -v t="$1" '
        { all += $2 } $1 == "d" { d++ } $1 == "f" { f++; b += $2 }
        END { printf "FIND %s %d %d %.0f %.0f\n", t, d, f, b, all }'
}

# check_figures VERSION TREE TOOL RUN: what the tool printed (/tmp/tool.out)
# against find's figures of the tree.
check_figures() {
    local got want
    got=$(figures_of "$3")
    set -- "$@" $(grep "^FIND $2 " /tmp/find.lines)
    case $3 in
        du | find) want=${10} ;;
        *) want="$7 $8 $9" ;;
    esac
    [ "$4" = 1 ] || [ "$got" != "$want" ] || return 0
    if [ "$got" = "$want" ]; then echo "CHECK $2 $1 $3 ok"; else echo "CHECK $2 $1 $3 differs in run $4: $got (find: $want)"; fi
}

time_once() {  # time_once VERSION MS TREE TOOL RUN
    local before after
    mount_tree "$1" "$3"
    before=$(guest_busy)
    run_tool "$4" /usr/bin/time -f "%e %U %S" -o /tmp/tool.time > /tmp/tool.out 2> /tmp/tool.err ||
        echo "CHECK $3 $1 $4 failed in run $5: $(head -c 200 /tmp/tool.err)"
    after=$(guest_busy)
    unmount_tree
    check_figures "$1" "$3" "$4" "$5"
    echo "SAMPLE $1 $2 $3 $4 $5 $(tail -1 /tmp/tool.time) $(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.2f", b - a }')"
}

time_all() {
    local version ms tree_entry tree run tool runs
    for version in $VERSIONS; do
        for ms in $ROUND_TRIPS_MS; do
            set_round_trip "$ms"
            for tree_entry in $TREES; do
                tree=${tree_entry%%:*}
                for run in $(seq 1 "$RUNS"); do
                    for tool in $(rotate "$run" $TOOLS); do
                        runs=$RUNS
                        case $tool in du | find | walker1)
                            [ "$ms" -ge "$SERIAL_RUNS_AT" ] && runs=1 ;;
                        esac
                        [ "$run" -le "$runs" ] && time_once "$version" "$ms" "$tree" "$tool" "$run"
                    done
                done
            done
        done
    done
    set_round_trip 0
}

rotate() {  # rotate N WORDS...: the words turned by N
    local n=$1
    shift
    local count=$#
    local i
    set -- "$@"
    for i in $(seq 0 $((count - 1))); do
        eval "echo \${$(((i + n) % count + 1))}"
    done
}


# Listings (READDIR, READDIRPLUS) that the client has asked the server for
# on the mounts it has now.
listings_asked() {
    awk '$1 == "READDIR:" || $1 == "READDIRPLUS:" { n += $2 } END { print n + 0 }' /proc/self/mountstats
}

# soft_mount VERSION TREE: the program walks a soft mount whose server
# stops answering (netem drops every packet) once the client has asked for
# SOFT_AFTER listings; how it ends, what it printed, what it named.
soft_mount() {
    local version=$1 tree=$2 pid tenths=0 status start
    set_round_trip 100
    mount_tree "$version" "$tree" ",soft,timeo=5,retrans=1"
    QUARROW_DIAGNOSTICS=1 "$PROGRAM" "$MNT" C 4 > /tmp/soft.out 2> /tmp/soft.err &
    pid=$!
    until [ "$(listings_asked)" -ge "${SOFT_AFTER:-10}" ] || ! kill -0 "$pid" 2> /dev/null; do :; done
    tc qdisc change dev lo root netem loss 100% || fail "netem loss"
    start=$(date +%s.%N)
    kill -0 "$pid" 2> /dev/null || echo "SOFT $version the walk had ended before the server stopped"
    echo "SOFT $version stopped the server after $(listings_asked) listings asked for"
    while kill -0 "$pid" 2> /dev/null && [ "$tenths" -lt 3000 ]; do
        sleep 0.1
        tenths=$((tenths + 1))
    done
    if kill -0 "$pid" 2> /dev/null; then
        echo "SOFT $version still-running after 300 s: killed"
        kill -9 "$pid"
    fi
    wait "$pid"
    status=$?
    echo "SOFT $version listings asked for in all: $(listings_asked)"
    echo "SOFT $version exit $status after $(awk -v s="$start" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - s }') s"
    sed "s/^/SOFT $version stdout /" /tmp/soft.out
    echo "SOFT $version stderr-lines $(wc -l < /tmp/soft.err)"
    head -12 /tmp/soft.err | sed "s/^/SOFT $version stderr /"
    set_round_trip 0
    umount -f "$MNT" 2> /dev/null || umount -l "$MNT"
}

TOOLS="du find walker1 walker64 quarrow"
start_server
make_trees
for tree_entry in $TREES; do find_figures "${tree_entry%%:*}"; done > /tmp/find.lines
cat /tmp/find.lines
[ "$SOFT" = only ] || time_all
if [ "$SOFT" != 0 ]; then
    for version in $VERSIONS; do soft_mount "$version" "${TREES%%:*}"; done
fi
echo DONE
