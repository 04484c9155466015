#!/bin/sh
# fits.sh SOURCE: does the tree SOURCE fit on drive D?
if QuarrowCLI "$1" D 2 | grep -qx 'SourceDir WILL fit on D: drive'; then
    echo "$1 fits on D:"
else
    echo "$1 does not fit on D:"
    exit 1
fi
