"""End-to-end runs of QuarrowCLI as scripts use it: the README's example for
script writers, and the exit status when standard output cannot be written.

Loaded by e2e.py, which chooses the target and runs these cases with its own.
"""
import os
import re
import resource
import socket
import subprocess
import tempfile

from quarrow_e2e import NO_VOLUME, SMALL_TREE, Case, build, free_bytes, new_root, run


class ScriptExampleTest(Case):
    """The README's example for script writers: it matches the whole verdict
    line, so that neither the usage text nor a source's name can pass for it."""

    EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
    README = os.path.join(EXAMPLES, "..", "README.md")

    def test_the_example_is_the_one_in_the_readme(self):
        with open(os.path.join(self.EXAMPLES, self.target.script_example), "rb") as f:
            example = f.read().replace(b"\r\n", b"\n")
        with open(self.README, "rb") as f:
            readme = f.read()
        indented = b"".join(b"    " + line if line.strip() else line for line in example.splitlines(True))
        self.assertTrue(indented in readme, "README.md does not show %s as it is" % self.target.script_example)

    def test_verdicts_of_the_example(self):
        root = new_root(self)
        small = os.path.join(root, "small")
        os.mkdir(small)
        build(small, SMALL_TREE)
        asks_for_help = os.path.join(root, "HelpDesk")  # its usage text holds both verdict phrases
        os.mkdir(asks_for_help)
        build(asks_for_help, SMALL_TREE)
        huge = os.path.join(root, "huge")
        os.mkdir(huge)
        build(huge, {"big": 4 << 40})  # more than any disk here holds
        table = [("fits", small, 0, b"fits on D:"), ("asks for help", asks_for_help, 1, b"does not fit on D:")]
        if free_bytes(root) < 4 << 40:
            table.append(("too large", huge, 1, b"does not fit on D:"))
        script = os.path.join(self.EXAMPLES, self.target.script_example)
        for title, tree, status, verdict in table:
            with self.subTest(title):
                source = self.target.path(tree)
                done = self.target.script_run(script, [source], drive_d=root)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (status, source.encode() + b" " + verdict + self.target.eol, b""))


    def test_the_shell_example_tells_no_verdict_from_does_not_fit(self):
        if self.target.name != "native":
            self.skipTest("the shell example is the native target's")
        tree = self.tree(SMALL_TREE)
        script = os.path.join(self.EXAMPLES, self.target.script_example)
        here = dict(self.target.environment(self.target.map_drive("D", tree)))
        here["PATH"] = os.path.dirname(self.target.exe) + os.pathsep + here.get("PATH", os.defpath)
        no_program = dict(here, PATH="/nonexistent")
        no_drive = {k: v for k, v in here.items() if k != "QUARROW_DRIVES"}
        table = [("QuarrowCLI not found", [], no_program, b"fits.sh: QuarrowCLI not found on PATH\n"),
                 ("drive D not mapped", [], no_drive,
                  b"fits.sh: drive D is not mapped: set QUARROW_DRIVES=D=DIRECTORY\n")]
        for title, wrapper, env, message in table:
            with self.subTest(title):
                done = run(wrapper + ["/bin/sh", script, tree], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (2, b"", message))
        with self.subTest("the program fails"):
            fake = os.path.join(new_root(self), "QuarrowCLI")
            with open(fake, "w") as f:
                f.write("#!/bin/sh\necho 'Exception EInOutError in module QuarrowCLI at 0040A1B2.'\nexit 1\n")
            os.chmod(fake, 0o755)
            env = dict(here, PATH=os.path.dirname(fake) + os.pathsep + "/usr/bin:/bin")
            done = run(["/bin/sh", script, tree], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            self.assertEqual((done.returncode, done.stdout), (2, b""))
            self.assertIn(b"fits.sh: QuarrowCLI failed: Exception EInOutError", done.stderr)
        asks_for_help = os.path.join(new_root(self), "HelpDesk")  # gets the usage text: does not fit
        os.mkdir(asks_for_help)
        for title, source in [("fits", tree), ("does not fit", asks_for_help)]:
            with self.subTest("the verdict cannot be written", verdict=title):
                with open("/dev/full", "wb") as full:
                    done = run(["/bin/sh", script, source], env=here, stdin=subprocess.DEVNULL,
                               stdout=full, stderr=subprocess.PIPE, timeout=120)
                self.assertEqual((done.returncode, done.stderr),
                                 (2, b"fits.sh: the verdict could not be written to standard output\n"))


class ExitStatusTest(Case):
    """A standard output that cannot be written ends the run with status 1."""

    def setUp(self):
        self.root = self.target.path(self.tree(SMALL_TREE))

    def status(self, args, stdout, closed=False):
        command = self.target.command(args)
        if closed:
            command = ["sh", "-c", 'exec "$0" "$@" >&-'] + command
        done = run(command, env=self.target.environment(), stdin=subprocess.DEVNULL, stdout=stdout,
                   stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.stderr, b"")
        return done.returncode

    def test_statuses(self):
        writes = {"report": [self.root, NO_VOLUME, "4"], "verdict": [self.root, NO_VOLUME, "1"], "help": ["help"],
                  "bad mode": [self.root, NO_VOLUME, "x"], "usage mode": [self.root, NO_VOLUME, "9"]}
        silent = {"mode 0": [self.root, NO_VOLUME, "0"], "mode 1, fits": [self.root, "c", "1"],
                  "mode 2, no fit": [self.root, NO_VOLUME, "2"]}
        for title, args in list(writes.items()) + list(silent.items()):
            expected = 1 if title in writes else 0
            with self.subTest(title, stdout="closed"):
                self.assertEqual(self.status(args, None, closed=True), expected)
            with self.subTest(title, stdout="/dev/full"):
                with open("/dev/full", "wb") as full:
                    self.assertEqual(self.status(args, full), expected)
            with self.subTest(title, stdout="pipe without reader"):
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    self.assertEqual(self.status(args, writer), expected)  # no death by signal, no hang
                finally:
                    os.close(writer)
            with self.subTest(title, stdout="/dev/null"):
                self.assertEqual(self.status(args, subprocess.DEVNULL), 0)

    def test_a_limit_on_file_size_fails_the_write_instead_of_killing_the_program(self):
        if self.target.follows_links:
            self.skipTest("the limit on file size (ulimit -f) is a POSIX process's")
        report = b"5 directories found\n"  # root, sub, deeper, .dotdir, empty
        for limit in (0, 10):
            with self.subTest(limit=limit), tempfile.TemporaryFile() as output:
                done = run(self.target.command([self.root, NO_VOLUME, "4"]), env=self.target.environment(),
                           stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.PIPE, timeout=60,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
                output.seek(0)
                self.assertEqual((done.returncode, output.read()), (1, report[:limit]), done.stderr)

    def test_a_write_refused_once_is_followed_by_the_failure_report(self):
        # A datagram socket takes a write whole or not at all. With the least
        # send buffer it refuses the report's lines, which name a source of
        # 6000 characters, and then takes the short failure report. Whether
        # the source exists does not matter.
        source = self.target.path("/" + "n" * 6000)
        mine, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
        with mine, theirs:
            theirs.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1)  # the kernel raises it to its least
            self.assertLess(theirs.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF), 6000)
            done = run(self.target.command([source, NO_VOLUME, "4"]), env=self.target.environment(),
                       stdin=subprocess.DEVNULL, stdout=theirs, stderr=subprocess.PIPE, timeout=120)
            mine.setblocking(False)
            received = []
            while True:
                try:
                    received.append(mine.recv(1 << 16))
                except BlockingIOError:
                    break
        module = os.path.basename(self.target.exe).encode()
        report = (b"Exception EInOutError in module " + re.escape(module) + rb" at [0-9A-F]{8}\.\n"
                  + b"I/O error %d\\." % self.target.oversized_datagram_error + re.escape(self.target.eol))
        self.assertEqual((done.returncode, done.stderr), (1, b""))
        self.assertRegex(b"".join(received), b"\\A" + report + b"\\Z")
