# shellcheck shell=bash
# The report of bench/run: the tables of figures and the targets, each
# PASS or MISS. Sourced by bench/run, whose timing fills the tables it
# reads (ENTRIES, TEXT_BYTES, MEDIAN, RATIO, CPU, CPU_RATIO, RSS_KIB,
# READERS_USED and the others it declares).

ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
us_per_entry() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.3f", s * 1e6 / n }'; }

print_table() {
    local peers=(alone du find)
    [[ $HAVE_GDU == 1 ]] && peers+=(gdu)
    local header="%-9s %9s %11s" line peer name
    printf "$header" tree entries "quarrow ms"
    for peer in "${peers[@]}"; do printf " %9s %7s" "$peer ms" "q/$peer"; done
    printf " %8s %8s %9s %9s %9s %7s\n" "q us/ent" "du us/e" "RSS MiB" "text MiB" "RSS-text" readers
    for name in "${TREES_CHOSEN[@]}"; do
        is_slow "$name" && continue
        printf "$header" "$name" "${ENTRIES[$name]}" "$(ms "${MEDIAN[$name.quarrow]}")"
        for peer in "${peers[@]}"; do
            printf " %9s %7.2f" "$(ms "${MEDIAN[$name.$peer]}")" "${RATIO[$name.$peer]}"
        done
        local rss=$((RSS_KIB[$name] * 1024))
        printf " %8s %8s %9s %9s %9s %7s\n" \
            "$(us_per_entry "${MEDIAN[$name.quarrow]}" "${ENTRIES[$name]}")" \
            "$(us_per_entry "${MEDIAN[$name.du]}" "${ENTRIES[$name]}")" \
            "$(mib "$rss")" "$(mib "${TEXT_BYTES[$name]}")" "$(mib $((rss - TEXT_BYTES[$name])))" \
            "${READERS_USED[$name]:--}"
    done
}

# Processor time (user + system) of each tool on the local trees, and the
# program's over the bare walker's where it was timed.
print_cpu_table() {
    local tools=(quarrow alone du find) tool name
    [[ $HAVE_GDU == 1 ]] && tools+=(gdu)
    tools+=(walker)
    printf "%-9s" "cpu ms"
    for tool in "${tools[@]}"; do printf " %9s" "$tool"; done
    printf " %8s %8s\n" "q/walker" "q/du"
    for name in "${TREES_CHOSEN[@]}"; do
        is_slow "$name" && continue
        printf "%-9s" "$name"
        for tool in "${tools[@]}"; do
            if [[ -n ${CPU[$name.$tool]:-} ]]; then printf " %9s" "$(ms "${CPU[$name.$tool]}")"; else printf " %9s" -; fi
        done
        printf " %8s %8.2f\n" "$(fixed2 "${CPU_RATIO[$name.walker]:-}")" "${CPU_RATIO[$name.du]}"
    done
}

fixed2() { if [[ -n $1 ]]; then printf "%.2f" "$1"; else echo -; fi; }

# The trees on slow storage: times, how many times faster than du -sb the
# program is (du/q), and its time over the bare walker's (q/walker), as it
# runs and with 64 readers.
print_slow_table() {
    printf "%-10s %6s %7s %9s %9s %9s %9s %9s %9s %7s %7s %8s %8s %9s %7s\n" tree "ms/op" entries \
        "q ms" "q64 ms" "alone ms" "du ms" "find ms" "walk ms" "du/q" "du/q64" "q/walk" "q64/walk" "RSS MiB" \
        readers
    local name
    for name in "${TREES_CHOSEN[@]}"; do
        is_slow "$name" || continue
        printf "%-10s %6s %7s %9s %9s %9s %9s %9s %9s %7.1f %7.1f %8.2f %8.2f %9s %7s\n" "$name" \
            "$(ms_of_us "$(slow_delay_us "$name")")" "${ENTRIES[$name]}" \
            "$(ms "${MEDIAN[$name.quarrow]}")" "$(ms "${MEDIAN[$name.readers64]}")" \
            "$(ms "${MEDIAN[$name.alone]}")" "$(ms "${MEDIAN[$name.du]}")" \
            "$(ms "${MEDIAN[$name.find]}")" "$(ms "${MEDIAN[$name.walker]}")" \
            "$(inverse "${RATIO[$name.du]}")" "$(inverse "${RATIO[$name.readers64.du]}")" \
            "${RATIO[$name.walker]}" "${RATIO[$name.readers64.walker]}" "$(mib $((RSS_KIB[$name] * 1024)))" \
            "${READERS_USED[$name]:--}"
    done
}

inverse() { awk -v r="$1" 'BEGIN { if (r > 0) printf "%.9g", 1 / r; else print "nan" }'; }

verdict() {  # verdict VALUE LIMIT -> PASS when VALUE <= LIMIT
    awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "PASS" : "MISS") }'
}

growth_target() {  # growth_target TREE FACTOR
    local name=$1 factor=$2
    if [[ -z ${MEDIAN[mixed.quarrow]:-} || -z ${MEDIAN[$name.quarrow]:-} ]]; then
        printf "  %-48s n/a (needs mixed and %s)\n" "$name us/entry <= $factor x mixed" "$name"
        return
    fi
    local mine base growth
    mine=$(us_per_entry "${MEDIAN[$name.quarrow]}" "${ENTRIES[$name]}")
    base=$(us_per_entry "${MEDIAN[mixed.quarrow]}" "${ENTRIES[mixed]}")
    growth=$(awk -v a="$mine" -v b="$base" 'BEGIN { printf "%.2f", a / b }')
    printf "  %-48s %s x  %s\n" "$name us/entry <= $factor x mixed" "$growth" "$(verdict "$growth" "$factor")"
}

# slow_target TREE FACTOR: the program as it runs at least FACTOR times
# faster than du -sb.
slow_target() {
    local name=$1 factor=$2
    [[ -n ${MEDIAN[$name.quarrow]:-} ]] || return 0
    local speed limit
    speed=$(inverse "${RATIO[$name.du]}")
    limit=$(inverse "$factor")
    printf "  %-48s %.1f x  %s\n" "$name: at least $factor x faster than du -sb" "$speed" \
        "$(verdict "${RATIO[$name.du]}" "$limit")"
}

print_slow_targets() {
    [[ -n ${MEDIAN[slow-mixed.quarrow]:-}${MEDIAN[slow-wide.quarrow]:-}${MEDIAN[slow-small.quarrow]:-} ]] || return 0
    echo "targets on slow storage (medians of per-round ratios; the program as it runs):"
    slow_target slow-mixed 10
    if [[ -n ${MEDIAN[slow-mixed.quarrow]:-} ]]; then
        printf "  %-48s %.2f x  %s\n" "slow-mixed: within 1.5 x the bare walker" \
            "${RATIO[slow-mixed.walker]}" "$(verdict "${RATIO[slow-mixed.walker]}" 1.5)"
    fi
    slow_target slow-wide 5
    slow_target slow-small 20
}

print_targets() {
    local cache=warm limit_du=0.5
    [[ $COLD == 1 ]] && cache=cold
    echo "targets ($cache cache, medians):"
    if [[ -n ${MEDIAN[mixed.quarrow]:-} ]]; then
        local ratio=${RATIO[mixed.du]}
        printf "  %-48s %.2f x  %s\n" "mixed wall time <= $limit_du x du -sb" "$ratio" "$(verdict "$ratio" "$limit_du")"
        ratio=${CPU_RATIO[mixed.walker]}
        printf "  %-48s %.2f x  %s\n" "mixed processor time <= 1.3 x the bare walker" "$ratio" "$(verdict "$ratio" 1.3)"
        local rss=$((RSS_KIB[mixed] * 1024)) limit=$((TEXT_BYTES[mixed] + 12 * 1048576))
        printf "  %-48s %s <= %s MiB  %s\n" "mixed peak RSS <= path text + 12 MiB" \
            "$(mib "$rss")" "$(mib "$limit")" "$(verdict "$rss" "$limit")"
    else
        printf "  %-48s n/a (needs mixed)\n" "mixed wall time <= $limit_du x du -sb" \
            "mixed processor time <= 1.3 x the bare walker" "mixed peak RSS <= path text + 12 MiB"
    fi
    growth_target mixed-1m 1.25
    growth_target wide 1.5
    growth_target deep 1.5
}
