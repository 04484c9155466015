"""The copy tools that the fit lab checks the program against, and how a
copy's complaints tell a full volume from metadata that a target refuses."""
import os

from fit_kinds import AS_USER, run


class Copier:
    """A copy tool as people run it: the command that copies a tree into a
    target directory (as the folder of the same name there), the setting of
    QUARROW_FIT whose WILL it must keep, and the beginnings of what it says
    where only permissions, owners or times could not be kept (a file system
    without them, FAT through FUSE): the copy has still arrived."""

    def __init__(self, name, command, fit, metadata_only, takes_options=False):
        self.name = name
        self.command = command  # (source root, target) -> argument list
        self.fit = fit
        self.metadata_only = metadata_only
        self.takes_options = takes_options  # the kind's copy options (written for cp) apply

    def __str__(self):
        return self.name


CP_METADATA = (b"cp: setting permissions for", b"cp: preserving permissions for",
               b"cp: failed to preserve ownership for", b"cp: preserving times for")
RSYNC_METADATA = (b"rsync: [receiver] failed to set permissions on", b"rsync: [generator] failed to set permissions on",
                  b"rsync: [receiver] chown ", b"rsync: [generator] chown ", b"rsync: [receiver] failed to set times on",
                  b"rsync: [generator] failed to set times on",
                  b"rsync error: some files/attrs were not transferred")
TAR_METADATA = (b"tar: Exiting with failure status due to previous errors",)
TAR_METADATA_WORDS = (b": Cannot change ownership to ", b": Cannot change mode to ", b": Cannot utime: ")


def tar_pipe(root, target):
    # create piped into extract, both sides in one shell: the paths come as
    # arguments, never as part of the script
    return ["bash", "-c", 'set -o pipefail; tar -C "$1" -cf - "$2" | tar -C "$3" -xf -', "tar-pipe",
            os.path.dirname(root), os.path.basename(root), target]


COPIERS = [
    Copier("cp-a", lambda root, target: ["cp", "-a", root, target], "target", CP_METADATA, takes_options=True),
    Copier("cp-r", lambda root, target: ["cp", "-r", root, target], "target-nolinks", CP_METADATA,
           takes_options=True),
    Copier("tar", tar_pipe, "target-tar", TAR_METADATA),
    Copier("rsync-a", lambda root, target: ["rsync", "-a", root, target], "target-rsync", RSYNC_METADATA),
    Copier("rsync-aH", lambda root, target: ["rsync", "-aH", root, target], "target-rsync", RSYNC_METADATA),
]
COPIER = {copier.name: copier for copier in COPIERS}
CP_A = COPIER["cp-a"]


def only_metadata(copier, line):
    return line.startswith(copier.metadata_only) or (copier is COPIER["tar"] and line.startswith(b"tar: ") and
                                                     any(words in line for words in TAR_METADATA_WORDS))


def copy(tree, target, as_user=False, options=(), copier=CP_A):
    """The copier's copy of the tree into the target; (succeeded, what it
    said). A copy succeeds where every byte and entry arrived: a file system
    that keeps no permissions (FAT through FUSE) makes the tools complain,
    but about nothing else."""
    command = copier.command(tree.root, target)
    if copier.takes_options:
        command = command[:2] + list(options) + command[2:]
    result = run((AS_USER if as_user else []) + command, timeout=900)
    complaints = [line for line in result.stderr.split(b"\n") if line and not only_metadata(copier, line)]
    if result.returncode != 0 and not result.stderr.strip():
        complaints = [b"%s: exit status %d" % (copier.name.encode(), result.returncode)]
    return not complaints, b"\n".join(complaints[:3]).decode(errors="replace")
