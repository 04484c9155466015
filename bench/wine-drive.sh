# shellcheck shell=bash
# The Windows side of bench/wine-slow, sourced by it: the 64-bit program
# built or given, the Wine prefix, the slow mount mapped as a drive of its
# own, the Wine server, and undoing all of it on the way out.

absolute() { echo "$(cd "$(dirname "$1")" && pwd -P)/$(basename "$1")"; }

build_windows_program() {
    command -v x86_64-w64-mingw32-g++ > /dev/null || die "x86_64-w64-mingw32-g++ is missing (package mingw-w64)"
    echo "building the 64-bit Windows program in build/windows-x64 ..."
    (cd "$REPO" &&
        cmake --preset windows-x64 > "$OUT/wine-slow-build.log" 2>&1 &&
        cmake --build build/windows-x64 -j2 >> "$OUT/wine-slow-build.log" 2>&1) ||
        die "build failed (see $OUT/wine-slow-build.log)"
    EXE=$REPO/build/windows-x64/QuarrowCLI.exe
}

# The default prefix is made once and reused (bench/wine-chain shares it);
# one given with --prefix must have been made already.
ensure_prefix() {
    if [[ -n $PREFIX ]]; then
        [[ -d $PREFIX ]] || die "no prefix at $PREFIX"
        PREFIX=$(cd "$PREFIX" && pwd -P)
        [[ -f $PREFIX/.made ]] || die "$PREFIX was not made by tests/windows/wine-run --make-prefix"
        return
    fi
    PREFIX=$REPO/build/bench-wineprefix
    [[ -f $PREFIX/.made ]] || echo "making the Wine prefix $PREFIX (this takes minutes) ..."
    "$WINE_RUN" --prefix "$PREFIX" --arch x86_64 --make-prefix || die "cannot make the Wine prefix $PREFIX"
}

# The drive letter is a link in the prefix's dosdevices; this run makes it,
# points it at one mount after another and removes it at the end, if it
# still points where this run left it. A letter taken already is left alone.
DRIVE_LINK=
DRIVE_TARGET=

map_drive() {
    local target=$1
    if [[ -z $DRIVE_LINK ]]; then
        local link=$PREFIX/dosdevices/$DRIVE:
        [[ -e $link || -L $link ]] && die "drive ${DRIVE^^}: is taken in $PREFIX ($link); choose another with --drive"
        ln -s "$target" "$link"
        DRIVE_LINK=$link
    else
        [[ -L $DRIVE_LINK && $(readlink "$DRIVE_LINK") == "$DRIVE_TARGET" ]] ||
            die "$DRIVE_LINK was changed by someone else"
        ln -sfn "$target" "$DRIVE_LINK"
    fi
    DRIVE_TARGET=$target
}

unmap_drive() {
    if [[ -n $DRIVE_LINK && -L $DRIVE_LINK && $(readlink "$DRIVE_LINK") == "$DRIVE_TARGET" ]]; then
        rm -f "$DRIVE_LINK"
    fi
    DRIVE_LINK=
}

# A server kept up for the whole run, so that no run pays for starting one;
# stopped at the end if this run started it.
SERVER_STARTED=0

start_server() {
    local status=0
    "$WINESERVER" -p < /dev/null > /dev/null 2>&1 || status=$?
    [[ $status == 0 ]] && SERVER_STARTED=1
    return 0
}

stop_server() {
    [[ $SERVER_STARTED == 1 ]] && "$WINESERVER" -k < /dev/null > /dev/null 2>&1
    SERVER_STARTED=0
}

cleanup() {
    set +e
    stop_server
    unmap_drive
    unmount_slow
    [[ -n ${EMPTY_MADE:-} ]] && rmdir "$EMPTY"
    return 0
}
