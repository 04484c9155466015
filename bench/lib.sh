# shellcheck shell=bash
# Shell functions of the benchmark scripts, sourced by bench/run and
# bench/wine-slow: the trees, the tools, the slow file system.
#
# The sourcing script sets REPO, BENCH, TREES, OUT, BUILD, PROGRAM,
# GENERATOR, SLOWFS, WALKER and MOUNTS, names itself in BENCH_SCRIPT (for
# messages) and defines die.

# Generator arguments of each tree (the root is added in front).
tree_shape() {
    case $1 in
        tiny | slow-tiny) echo "mixed 40 300 4 7" ;;
        mixed) echo "mixed 30000 300000 12 1" ;;
        mixed-1m) echo "mixed 100000 1000000 12 2" ;;
        wide) echo "wide 200000 3" ;;
        # The longest absolute path, a file at the bottom, stays below PATH_MAX.
        deep) echo "deep 3 4095" ;;
        slow-mixed) echo "mixed 300 3000 8 3" ;;
        slow-wide) echo "wide 2000 4" ;;
        slow-small) echo "mixed 40 400 4 5" ;;
    esac
}

is_slow() { [[ $1 == slow-* ]]; }

# Microseconds that the slow file system waits in every call.
slow_delay_us() {
    case $1 in
        slow-mixed | slow-wide) echo 1000 ;;
        slow-small) echo 10000 ;;
        slow-tiny) echo 100 ;;
    esac
}

# ---------------------------------------------------------------- tools

install_package() {
    local package=$1
    command -v apt-get > /dev/null && [[ $(id -u) == 0 ]] || die "$package is missing; install it"
    echo "installing $package ..."
    mkdir -p "$OUT"
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$package" > "$OUT/apt.log" 2>&1; then
        apt-get update -q >> "$OUT/apt.log" 2>&1
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$package" >> "$OUT/apt.log" 2>&1 ||
            die "cannot install $package (see $OUT/apt.log)"
    fi
}

ensure_tools() {
    command -v hyperfine > /dev/null || install_package hyperfine
    [[ -x /usr/bin/time ]] || install_package time
    local tool
    for tool in cmake find du awk sort; do
        command -v "$tool" > /dev/null || die "$tool is missing"
    done
}

build_program() {
    echo "building the program (release) in build/bench ..."
    (cd "$REPO" &&
        cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > "$OUT/cmake.log" 2>&1 &&
        cmake --build build/bench -j2 >> "$OUT/cmake.log" 2>&1) || die "build failed (see $OUT/cmake.log)"
    [[ -x $PROGRAM ]] || die "no program at $PROGRAM"
}

build_generator() {
    if [[ ! -x $GENERATOR || $BENCH/maketree.cpp -nt $GENERATOR ]]; then
        "${CXX:-c++}" -O2 -std=c++17 -o "$GENERATOR" "$BENCH/maketree.cpp" || die "cannot build the tree generator"
    fi
}

# ---------------------------------------------------------------- slow storage

# Why the slow trees cannot be had here, or nothing.
slow_storage_missing() {
    [[ $(id -u) == 0 ]] || { echo "mounting the slow file system needs root"; return; }
    [[ -c /dev/fuse ]] || { echo "there is no /dev/fuse"; return; }
    if ! { : < /dev/fuse; } 2> /dev/null; then echo "/dev/fuse cannot be opened"; return; fi
    [[ -r /proc/self/mountinfo ]] || { echo "there is no /proc/self/mountinfo"; return; }
    # Mounting needs CAP_SYS_ADMIN (bit 21), which a container's root may lack.
    local capabilities
    capabilities=$(awk '/^CapEff:/ { print $2 }' /proc/self/status)
    [[ -z $capabilities ]] || (((16#$capabilities >> 21) & 1)) ||
        { echo "this root may not mount (no CAP_SYS_ADMIN)"; return; }
    command -v findmnt > /dev/null || echo "findmnt is missing"
}

build_slow_tools() {
    command -v pkg-config > /dev/null || install_package pkg-config
    pkg-config --exists fuse3 || install_package libfuse3-dev
    command -v fusermount3 > /dev/null || install_package fuse3
    if [[ ! -x $SLOWFS || $BENCH/slowfs.c -nt $SLOWFS ]]; then
        # shellcheck disable=SC2046
        "${CC:-cc}" -O2 -Wall -o "$SLOWFS" "$BENCH/slowfs.c" $(pkg-config --cflags --libs fuse3) ||
            die "cannot build the slow file system"
    fi
    build_walker
}

build_walker() {
    if [[ ! -x $WALKER || $BENCH/walker.cpp -nt $WALKER ]]; then
        "${CXX:-c++}" -O2 -std=c++17 -pthread -o "$WALKER" "$BENCH/walker.cpp" || die "cannot build the walker"
    fi
}

# ---------------------------------------------------------------- NFS

# The NFS server's programs, for the guest only: installing them must start
# no service on this machine, so a policy-rc.d that refuses every start is
# in place while apt-get runs (and removed after, if this made it).
ensure_nfs_tools() {
    command -v tc > /dev/null || install_package iproute2
    if [[ ! -x /usr/sbin/rpc.nfsd || ! -x /usr/sbin/rpc.mountd || ! -x /usr/sbin/exportfs ]] ||
        ! command -v rpcbind > /dev/null || ! command -v mount.nfs > /dev/null; then
        local policy=/usr/sbin/policy-rc.d made=0 status=0
        if [[ ! -e $policy ]]; then
            printf '#!/bin/sh\nexit 101\n' > "$policy"
            chmod 755 "$policy"
            made=1
        fi
        (install_package nfs-kernel-server && install_package rpcbind) || status=$?
        [[ $made == 1 ]] && rm -f "$policy"
        [[ $status == 0 ]] || die "cannot install the NFS server's programs (see $OUT/apt.log)"
    fi
    local running
    running=$(ps -eo comm= | grep -E '^(rpcbind|rpc\.mountd|rpc\.statd|rpc\.idmapd|nfsd)$' | sort -u | tr '\n' ' ' || true)
    [[ -z $running ]] || die "NFS services run on this machine ($running); the benchmark serves NFS in its guest only"
}

# What this run mounted, and the daemon and the folder it made for each:
# the exit undoes exactly that.
MOUNTED=()
declare -A SLOWFS_PID=() MADE_DIR=()

slow_mounted() { findmnt -n -M "$1" -t fuse.slowfs > /dev/null 2>&1; }

# mount_slow NAME [DELAY_US [TREE]]: shows the generated tree TREE (NAME by
# default) on $MOUNTS/NAME, waiting DELAY_US in every call (NAME's own delay
# by default). With SLOWFS_COUNT_CALLS=1 the file system counts its calls
# (see slow_calls).
mount_slow() {
    local name=$1 point=$MOUNTS/$1 delay=${2:-} source=$TREES/${3:-$1} counting=
    [[ -n $delay ]] || delay=$(slow_delay_us "$name")
    [[ ${SLOWFS_COUNT_CALLS:-0} == 1 ]] && counting=",calls=$OUT/$name.calls"
    if [[ ! -d $MOUNTS ]]; then
        mkdir "$MOUNTS"
        MADE_DIR[$MOUNTS]=1
    fi
    if [[ ! -d $point ]]; then
        mkdir "$point"
        MADE_DIR[$point]=1
    fi
    slow_mounted "$point" && die "$point is mounted already (left by an earlier run? fusermount3 -u it)"
    MOUNTED+=("$point")
    # max_threads: every listing in flight of a parallel walk waits at once.
    "$SLOWFS" -f -o "source=$source,delay_us=$delay,max_threads=512,fsname=slowfs,subtype=slowfs$counting" "$point" \
        > "$OUT/$name.slowfs.log" 2>&1 &
    SLOWFS_PID[$point]=$!
    local tries
    for ((tries = 0; tries < 100; tries++)); do
        slow_mounted "$point" && break
        kill -0 "${SLOWFS_PID[$point]}" 2> /dev/null || die "the slow file system did not start (see $OUT/$name.slowfs.log)"
        sleep 0.1
    done
    slow_mounted "$point" || die "the slow file system did not mount on $point"
    echo "tree $name: on the slow file system at $point, $(ms_of_us "$delay") ms a call"
}

# slow_calls NAME: how many calls the file system on $MOUNTS/NAME has served
# since it was mounted (mounted with SLOWFS_COUNT_CALLS=1).
slow_calls() {
    local point=$MOUNTS/$1 file=$OUT/$1.calls tries
    rm -f "$file"
    kill -USR1 "${SLOWFS_PID[$point]}" || die "the slow file system on $point is gone"
    for ((tries = 0; tries < 100; tries++)); do
        if [[ -s $file ]]; then
            cat "$file"
            return
        fi
        sleep 0.02
    done
    die "the slow file system on $point did not tell its calls"
}

unmount_slow() {
    set +e
    local point pid tries
    for point in "${MOUNTED[@]}"; do
        pid=${SLOWFS_PID[$point]:-}
        if slow_mounted "$point"; then
            fusermount3 -u "$point" 2> /dev/null || umount "$point" 2> /dev/null || umount -l "$point" ||
                echo "$BENCH_SCRIPT: cannot unmount $point" >&2
        fi
        if [[ -n $pid ]]; then
            for ((tries = 0; tries < 50; tries++)); do
                kill -0 "$pid" 2> /dev/null || break
                sleep 0.1
            done
            kill "$pid" 2> /dev/null
            wait "$pid" 2> /dev/null
        fi
        if [[ -n ${MADE_DIR[$point]:-} ]] && ! slow_mounted "$point"; then
            rmdir "$point"
        fi
    done
    MOUNTED=()
    [[ -n ${MADE_DIR[$MOUNTS]:-} ]] && rmdir "$MOUNTS"
    MADE_DIR=()
    return 0
}

# ---------------------------------------------------------------- trees

# Rough upper bounds of inodes and disk blocks that a tree needs.
check_room() {
    local shape=($1) dirs files
    case ${shape[0]} in
        mixed) dirs=${shape[1]}; files=${shape[2]} ;;
        wide) dirs=1; files=${shape[1]} ;;
        deep) dirs=2100; files=$((2100 * shape[1])) ;;
    esac
    local inodes kib
    inodes=$(df --output=iavail "$TREES" | tail -1 | tr -d ' ')
    kib=$(df --output=avail -k "$TREES" | tail -1 | tr -d ' ')
    # A directory takes a block or a few; a sparse file none; wide's
    # directory grows with its names.
    local need_kib=$((dirs * 8 + files / 10 + 1048576))
    if [[ $inodes -gt 0 && $inodes -lt $((dirs + files + 100000)) ]]; then
        die "too few free inodes on $(df --output=target "$TREES" | tail -1) for this tree"
    fi
    [[ $kib -ge $need_kib ]] || die "too little free disk for this tree (need about $((need_kib / 1024)) MiB)"
}

# Makes the tree unless the marker beside it says it was made with the same
# generator and parameters.
ensure_tree() {
    local name=$1 root=$TREES/$1 marker=$TREES/$1.params
    local shape_args want
    shape_args=$(tree_shape "$name")
    want="maketree $(sha256sum "$BENCH/maketree.cpp" | cut -c1-16) ${shape_args%% *} $root ${shape_args#* }"
    if [[ -d $root && -f $marker && $(< "$marker") == "$want" ]]; then
        echo "tree $name: reused"
        return
    fi
    rm -f "$marker"
    if [[ -e $root ]]; then
        echo "tree $name: removing the old one ..."
        rm -rf "$root"
    fi
    check_room "$shape_args"
    echo "tree $name: generating ($shape_args) ..."
    local shape=${shape_args%% *} args=${shape_args#* } start=$SECONDS
    # shellcheck disable=SC2086
    "$GENERATOR" "$shape" "$root" $args > /dev/null || die "generating $name failed"
    echo "$want" > "$marker"
    echo "tree $name: generated in $((SECONDS - start)) s"
}

# find's view of a tree: "directories files bytes pathbytes", where pathbytes
# is the text the program keeps: every file's path, every directory's path
# with a separator after it.
find_figures() {
    find "$1" -printf '%y %s %p\n' | LC_ALL=C awk '
        { path = length($0) - length($1) - length($2) - 2 }
        $1 == "d" { dirs++; text += path + 1; next }
        $1 == "f" { files++; bytes += $2; text += path; next }
        { other++ }
        END {
            if (other > 0) { print "unexpected entry types" > "/dev/stderr"; exit 1 }
            if (bytes >= 2^53) { print "sum too large for exact arithmetic" > "/dev/stderr"; exit 1 }
            printf "%d %d %.0f %.0f\n", dirs, files, bytes, text
        }'
}

median() {
    sort -g | awk '{ v[NR] = $1 }
        END {
            if (NR == 0) { print "nan"; exit }
            if (NR % 2) print v[(NR + 1) / 2]; else printf "%.9g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2
        }'
}

ms_of_us() { awk -v u="$1" 'BEGIN { printf "%g", u / 1000 }'; }
