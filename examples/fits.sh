#!/bin/sh
# fits.sh SOURCE: does the tree SOURCE fit on drive D?
# Needs QuarrowCLI on PATH and drive D mapped to a directory, for example
#   QUARROW_DRIVES=D=/media/usb ./examples/fits.sh ~/photos
# Exit status: 0 it fits, 1 it does not fit, 2 no verdict (see the message).

# say TEXT: the verdict on standard output; one that cannot be written is no verdict.
say() {
    printf '%s\n' "$1" 2>/dev/null && return
    echo "fits.sh: the verdict could not be written to standard output" >&2
    exit 2
}
if ! command -v QuarrowCLI >/dev/null; then
    echo "fits.sh: QuarrowCLI not found on PATH" >&2
    exit 2
fi
case ";$QUARROW_DRIVES;" in
    *";D="* | *";d="*) ;;
    *) echo "fits.sh: drive D is not mapped: set QUARROW_DRIVES=D=DIRECTORY" >&2
       exit 2 ;;
esac
if ! verdict=$(QuarrowCLI "$1" D 2); then
    echo "fits.sh: QuarrowCLI failed: $verdict" >&2
    exit 2
fi
if printf '%s\n' "$verdict" | grep -qx 'SourceDir WILL fit on D: drive'; then
    say "$1 fits on D:"
else
    say "$1 does not fit on D:"
    exit 1
fi
