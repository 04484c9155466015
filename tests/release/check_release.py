#!/usr/bin/env python3
"""Checks what a release hands out:

    check_release.py VERSION ARCHIVE NATIVE_INSTALL_PREFIX

ARCHIVE is the Windows archive of scripts/pack-windows: both programs (x64 a
64-bit, x86 a 32-bit PE file) without a symbol table, each with a version
resource that carries VERSION. NATIVE_INSTALL_PREFIX holds what
`cmake --install` put there: bin/QuarrowCLI, an ELF file without .symtab, and
the manual page share/man/man1/QuarrowCLI.1.gz.
"""
import os
import struct
import sys
import zipfile

MACHINES = {"x64": 0x8664, "x86": 0x14C}


def check_pe(data, arch, version, problems):
    where = "%s/QuarrowCLI.exe" % arch
    if data[:2] != b"MZ":
        problems.append("%s: not a PE file" % where)
        return
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        problems.append("%s: not a PE file" % where)
        return
    machine, _, _, symbols_at, symbols = struct.unpack_from("<HHIII", data, pe + 4)
    if machine != MACHINES[arch]:
        problems.append("%s: machine 0x%x, expected 0x%x" % (where, machine, MACHINES[arch]))
    if symbols_at or symbols:
        problems.append("%s: has a symbol table (%d symbols)" % (where, symbols))
    # VS_FIXEDFILEINFO: signature, structure version, then file and product version
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        problems.append("%s: no version resource" % where)
        return
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", data, at)
    parts = [int(p) for p in version.split(".")] + [0] * (4 - len(version.split(".")))
    expected = ((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3])
    for title, got in (("file", (file_ms, file_ls)), ("product", (product_ms, product_ls))):
        if got != expected:
            problems.append("%s: %s version %d.%d.%d.%d, expected %s" % (
                where, title, got[0] >> 16, got[0] & 0xFFFF, got[1] >> 16, got[1] & 0xFFFF, version))
    for key in ("FileVersion", "ProductVersion"):
        text = (key + "\0").encode("utf-16-le")
        found = data.find(text)
        if found < 0:
            problems.append("%s: no %s text" % (where, key))
            continue
        value_at = found + len(text)
        value_at += value_at % 4  # values start on 32-bit boundaries
        value = data[value_at:value_at + 2 * (len(version) + 1)].decode("utf-16-le", "replace")
        if value != version + "\0":
            problems.append("%s: %s %r, expected %r" % (where, key, value, version))


def check_elf(path, problems):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2:
        problems.append("%s: not a 64-bit ELF file" % path)
        return
    shoff = struct.unpack_from("<Q", data, 0x28)[0]
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    names_at = struct.unpack_from("<Q", data, shoff + shstrndx * shentsize + 0x18)[0]
    for i in range(shnum):
        name_offset, kind = struct.unpack_from("<II", data, shoff + i * shentsize)
        name = data[names_at + name_offset:data.index(b"\0", names_at + name_offset)]
        if kind == 2 or name == b".symtab":
            problems.append("%s: has a symbol table" % path)


def main():
    version, archive, prefix = sys.argv[1:4]
    problems = []
    top = "QuarrowCLI-%s-windows" % version
    if os.path.basename(archive) != top + ".zip":
        problems.append("archive named %s, expected %s.zip" % (os.path.basename(archive), top))
    with zipfile.ZipFile(archive) as z:
        names = {n for n in z.namelist() if not n.endswith("/")}
        wanted = {"%s/%s/QuarrowCLI.exe" % (top, arch) for arch in MACHINES}
        wanted |= {top + "/README.md", top + "/LICENSE"}
        if names != wanted:
            problems.append("archive holds %s, expected %s" % (sorted(names), sorted(wanted)))
        for arch in MACHINES:
            name = "%s/%s/QuarrowCLI.exe" % (top, arch)
            if name in names:
                check_pe(z.read(name), arch, version, problems)
    program = os.path.join(prefix, "bin", "QuarrowCLI")
    if not os.access(program, os.X_OK):
        problems.append("no program at %s" % program)
    else:
        check_elf(program, problems)
    manual = os.path.join(prefix, "share", "man", "man1", "QuarrowCLI.1.gz")
    if not os.path.isfile(manual):
        problems.append("no manual page at %s" % manual)
    for problem in problems:
        print(problem)
    print("release: %s" % ("%d problems" % len(problems) if problems else "ok"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
