"""The targets of the end-to-end cases: the native program, and the Windows
program under Wine in prefixes of the tests' own."""
import errno
import os
import shutil
import subprocess

from quarrow_e2e import DROP_ROOT_RIGHTS, run

# A target runs one build of the program. What differs between the native and
# the Windows program is said here, as attributes, so that the cases ask what
# a target does and never which target it is.

class Native:
    name = "native"
    eol = b"\n"
    # Windows marks entries as system entries; POSIX has no such mark
    has_system_entries = False
    # the longest Unix path the target can open (None: the program's own, unlimited)
    path_limit = None
    follows_links = False  # a link below the source is an entry of its own size
    # the drive whose volume holds "/" (None: no letter names it)
    root_drive = None
    # other drives come from QUARROW_DRIVES
    drives_from_environment = True
    # names and arguments reach the system as bytes, unchanged, and a leading
    # dash could be read as an option
    byte_names = True
    # a raw command line (the launcher) exists on Windows only
    takes_raw_command_lines = False
    # runs are cheap: the costly cases walk their full sizes
    slow = False
    # the native program to compare this one with (None: this is the native one)
    native = None
    # the letter that QUARROW_FIT=target cases map to their target directory
    fit_letter = "D"
    # the volume tells how many more entries it takes (POSIX file systems do)
    counts_free_entries = True
    # the error number of a write that a datagram socket refuses as too large
    oversized_datagram_error = errno.EMSGSIZE

    def __init__(self, exe):
        self.exe = os.path.abspath(exe)
        # none of the user's own settings reach the program
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("QUARROW_")}

    def setup(self):
        pass

    def cleanup(self):
        pass

    def start(self):
        pass

    def stop(self):
        pass

    def path(self, posix_path):
        return posix_path

    def shown(self, argument):
        """SourceDir as figure line 3 prints an argument: unchanged."""
        return os.fsencode(argument)

    def c_drive_dir(self):
        return "/"

    def command(self, args):
        return [self.exe] + list(args)

    def tool_command(self, tool, args):
        """A test tool built beside the program."""
        return [os.path.join(os.path.dirname(self.exe), tool)] + list(args)

    def environment_without_root_rights(self):
        return self.environment()

    def map_drive(self, letter, directory):
        """Lets the letter name the volume of the directory; gives what a run's
        environment needs for it."""
        return {"QUARROW_DRIVES": "%s=%s" % (letter, directory)}

    def forget_drive(self, letter):
        pass  # the mapping lives in each run's environment only

    script_example = "fits.sh"  # the README's example for scripts of this system

    def script_run(self, script, args, drive_d):
        """Runs a script that calls the program by its name, drive D mapped to drive_d."""
        env = self.environment(self.map_drive("D", drive_d))
        env["PATH"] = os.path.dirname(self.exe) + os.pathsep + env.get("PATH", os.defpath)
        return run(["sh", script] + list(args), env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)

    def environment(self, extra=None):
        env = dict(self.env)
        env.update(extra or {})
        return env


WINE_DIR = "/usr/lib/wine"  # where Debian keeps Wine's own tools
NOREPLACE_LIBRARY = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                 "windows", "noreplace-library")


def noreplace_library(build):
    """Where a 32-bit Wine is installed, it fills a new prefix's 32-bit half
    under the user-mode emulator, whose mmap takes MAP_FIXED_NOREPLACE for a
    hint: each of those processes then spends about a minute of CPU. The
    library of tests/windows/mmap-noreplace.c, preloaded, honours the flag
    (tests/windows/wine-run does the same). Built once into `build`; None
    where there is no 32-bit Wine or no 32-bit compiler (slower, not wrong)."""
    if not os.path.exists(os.path.join(WINE_DIR, "wine")):
        return None
    done = subprocess.run([NOREPLACE_LIBRARY, os.path.join(build, "mmap-noreplace.so")],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return done.stdout.strip() or None


class Wine:
    name = "wine"
    eol = b"\r\n"
    has_system_entries = True
    path_limit = 4000  # Wine cannot open a Unix path longer than this
    follows_links = True  # junctions and directory links are entered, cycles cut
    root_drive = "Z"
    drives_from_environment = False
    byte_names = False
    code_page = "cp1252"  # arguments reach the program in the ANSI code page
    takes_raw_command_lines = True
    # every run starts Wine, and every step resolves a whole chain of links again
    slow = True
    fit_letter = "T"
    counts_free_entries = False  # Windows volumes tell no limit of entries
    # Wine has no Windows error of its own for a datagram too large: it
    # answers with the general one, ERROR_GEN_FAILURE
    oversized_datagram_error = 31
    wine = os.path.join(WINE_DIR, "wine64")
    wineserver = os.path.join(WINE_DIR, "wineserver")

    def __init__(self, exe, launcher, native_exe=None):
        self.exe = os.path.abspath(exe)
        self.launcher = os.path.abspath(launcher) if launcher else None
        self.native = Native(native_exe) if native_exe else None
        build = os.path.dirname(os.path.dirname(self.exe))
        self.prefix = os.path.join(build, "wineprefix")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "LC_", "LANG", "QUARROW_"))}
        # no .NET and no HTML engine: the prefix is made faster, and nothing here needs them
        self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", LANG="C.UTF-8", WINEDLLOVERRIDES="mscoree,mshtml=")
        # Where 32-bit Wine runs under the emulator, a prefix's 32-bit half needs
        # the emulated address space to end on Wine's 64 KiB grid.
        self.env.setdefault("QEMU_RESERVED_VA", "0xffff0000")

    def prefixes(self):
        """(environment, command prefix) of each prefix: the tests' own, and one
        for runs without root rights, whose server must lack them as well (Wine's
        server opens the files for its clients)."""
        return [(self.environment(), []),
                (self.environment({"WINEPREFIX": self.prefix + "-unprivileged"}), DROP_ROOT_RIGHTS)]

    def setup(self):
        """Makes both prefixes and lets them settle, before any case runs. The
        second is a copy of the first: where a 32-bit Wine is installed, making
        a prefix also fills its 32-bit half under the emulator, which takes
        minutes, so it is made once."""
        (first, drop), (second, _) = self.prefixes()
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.makedirs(first["WINEPREFIX"], exist_ok=True)
        library = noreplace_library(os.path.dirname(first["WINEPREFIX"]))
        booting = dict(first, LD_PRELOAD=library) if library else first
        run(drop + [self.wine, "wineboot", "-u"], env=booting, timeout=1200, check=True, **quiet)
        run(drop + [self.wineserver, "-w"], env=first, timeout=1200, check=True, **quiet)
        if not os.path.isfile(os.path.join(second["WINEPREFIX"], "system.reg")):
            shutil.rmtree(second["WINEPREFIX"], ignore_errors=True)
            shutil.copytree(first["WINEPREFIX"], second["WINEPREFIX"], symlinks=True)

    def cleanup(self):
        for env, drop in self.prefixes():
            if os.path.isdir(env["WINEPREFIX"]):
                run(drop + [self.wineserver, "-k"], env=env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def start(self):
        for env, _ in self.prefixes():
            if not os.path.isfile(os.path.join(env["WINEPREFIX"], "system.reg")):
                raise RuntimeError("the Wine prefix %s is not made: run e2e.py --setup first" % env["WINEPREFIX"])
        # A lingering server keeps each run fast. The server must not hold on to
        # the caller's output: CTest waits for it to close.
        self.keep_server(self.environment(), [])

    def keep_server(self, env, drop):
        # another part may have started it already: then this one exits at once
        run(drop + [self.wineserver, "-p60"], env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def stop(self):
        pass  # the server ends by itself a minute after the last run

    def path(self, posix_path):
        return "Z:" + posix_path.replace("/", "\\")

    def shown(self, argument):
        """SourceDir as figure line 3 prints an argument: upper-cased, in the ANSI code page."""
        return argument.upper().encode(self.code_page)

    def c_drive_dir(self):
        return os.path.join(self.prefix, "drive_c")

    def command(self, args):
        return [self.wine, self.exe] + list(args)

    def tool_command(self, tool, args):
        return [self.wine, os.path.join(os.path.dirname(self.exe), tool + ".exe")] + list(args)

    def environment_without_root_rights(self):
        """The prefix and server of runs without root rights."""
        env, drop = self.prefixes()[1]
        self.keep_server(env, drop)
        return env

    def drive_link(self, letter):
        return os.path.join(self.prefix, "dosdevices", letter.lower() + ":")

    def map_drive(self, letter, directory):
        """Maps the letter to the directory by a link in the prefix, as winecfg
        would, until forget_drive(); a run's environment needs nothing for it."""
        link = self.drive_link(letter)
        if os.path.lexists(link):
            os.unlink(link)  # left by a run that was stopped
        os.symlink(directory, link)
        return {}

    def forget_drive(self, letter):
        link = self.drive_link(letter)
        if os.path.lexists(link):
            os.unlink(link)

    script_example = "fits.bat"

    def script_run(self, script, args, drive_d):
        """Runs a batch file with cmd; the program is found on the path, drive D
        is mapped for this run only."""
        self.map_drive("D", drive_d)
        try:
            env = self.environment({"WINEPATH": self.path(os.path.dirname(self.exe))})
            return run([self.wine, "cmd", "/c", self.path(script)] + list(args), env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=120)
        finally:
            self.forget_drive("D")

    def raw_command(self, raw):
        return [self.wine, self.launcher, self.path(self.exe), raw.hex()]

    def wide_command(self, command_line):
        """The program started with a wide command line, given as text."""
        return [self.wine, self.launcher, "--wide", self.path(self.exe), command_line.encode("utf-8").hex()]

    def environment(self, extra=None):
        env = dict(self.env)
        env.update(extra or {})
        return env
