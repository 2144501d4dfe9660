#!/usr/bin/python3
"""Checks that a Debian package depends on every library its program opens.

usage: package_depends.py DEB ROOT MAPS...

DEB is the package, ROOT the folder it was unpacked into, each MAPS a copy of
/proc/<pid>/maps of the program running from ROOT. The libraries the program
opens are those mapped while it ran, those its files link (ldd), and those its
files name by absolute path to open them at run time (such a path passed to
dlopen is found as a string in the file). Each must come from a package that
the package's Depends name, directly or through their own dependencies on this
machine. Prints what is missing and exits 1; exits 0 when nothing is.
"""
import os
import re
import subprocess
import sys


def field(deb, name):
    out = subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True, check=True).stdout
    return out.strip()


def names(relation):
    """Package names of a relation field, every alternative included."""
    found = set()
    for group in relation.split(","):
        for alternative in group.split("|"):
            name = re.sub(r"[\s(\[<].*$", "", alternative.strip())
            name = name.split(":")[0]
            if name:
                found.add(name)
    return found


def installed_depends(packages):
    """What each installed package of `packages` depends on, pre-depends on or
    provides, from one dpkg-query call (it answers for all at once in about the
    time it takes for one)."""
    out = subprocess.run(["dpkg-query", "-W", "-f=${Package}\t${Depends},${Pre-Depends},${Provides}\n", *packages],
                         capture_output=True, text=True)
    found = {}
    for line in out.stdout.splitlines():
        package, _, relations = line.partition("\t")
        # A package installed for several architectures answers once for each.
        found.setdefault(package, set()).update(names(relations))
    return found


def closure(roots):
    seen, todo = set(), set(roots)
    while todo:
        seen |= todo
        more = set()
        for depends in installed_depends(sorted(todo)).values():
            more |= depends
        todo = more - seen
    return seen


def owners(paths):
    """The package that holds each path (None when none does), from one
    dpkg-query call for all of them."""
    # dpkg knows a file by the path its package gave, which on a merged /usr
    # may be /lib/... where the program sees /usr/lib/... or the other way round.
    candidates = {}
    for path in paths:
        tried = []
        for p in (path, os.path.realpath(path)):
            tried.append(p)
            if p.startswith("/usr/lib/"):
                tried.append(p[len("/usr"):])
            elif p.startswith("/lib"):
                tried.append("/usr" + p)
        candidates[path] = tried
    asked = sorted({c for tried in candidates.values() for c in tried})
    out = subprocess.run(["dpkg-query", "-S", *asked], capture_output=True, text=True) if asked else None
    holder = {}
    for line in out.stdout.splitlines() if out else []:
        if line.startswith("diversion "):
            continue
        packages, sep, found = line.partition(": ")
        if sep and found not in holder:
            holder[found] = packages.split(":")[0].split(",")[0].strip()
    return {path: next((holder[c] for c in tried if c in holder), None) for path, tried in candidates.items()}


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def main():
    deb, root, maps = sys.argv[1], os.path.realpath(sys.argv[2]), sys.argv[3:]
    libraries = set()
    for name in maps:
        with open(name) as f:
            for line in f:
                parts = line.split(None, 5)
                path = parts[5].strip() if len(parts) == 6 else ""
                if re.match(r"^/(usr/)?lib", path) and ".so" in path and os.path.exists(path):
                    libraries.add(path)
    elves = [os.path.join(d, f) for d, _, files in os.walk(root) for f in files if is_elf(os.path.join(d, f))]
    for elf in elves:
        out = subprocess.run(["ldd", elf], capture_output=True, text=True).stdout
        libraries.update(m.group(1) for m in re.finditer(r"=> (/\S+)", out))
        text = subprocess.run(["strings", "-n", "6", elf], capture_output=True, text=True).stdout
        libraries.update(m.group(0) for m in re.finditer(r"/(?:usr/)?lib\S*/[^/\s]+\.so(?:\.\d+)*", text)
                         if os.path.exists(m.group(0)))
    libraries = {lib for lib in libraries if not os.path.realpath(lib).startswith(root + "/")}
    depends = field(deb, "Depends")
    allowed = closure(names(depends) | names(field(deb, "Pre-Depends")))
    missing = {}
    holders = owners(sorted(libraries))
    for lib in sorted(libraries):
        package = holders[lib]
        if package is None:
            missing[lib] = "no installed package holds it"
        elif package not in allowed:
            missing[lib] = package
    for lib, why in missing.items():
        print(f"FAIL: {lib} is opened by the program but {why} is not among the package's dependencies")
    if missing:
        print("Depends: " + depends)
        return 1
    print(f"ok: {len(libraries)} libraries, each from a dependency")
    return 0


if __name__ == "__main__":
    sys.exit(main())
