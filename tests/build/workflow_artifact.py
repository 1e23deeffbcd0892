#!/usr/bin/env python3
"""The hosted Windows runner gets the checkout and the build job's artifact, nothing else.

Every path the windows job runs or reads (in its steps, and in the repository's scripts those
steps run) must be uploaded by the build job, or be a file of the checkout; a path in the build
folder must also exist after the build. Further arguments are files the uploaded programs read
beside themselves: they must be uploaded too.

usage: workflow_artifact.py SOURCE_DIR [READ_BY_A_PROGRAM...]
"""
import pathlib
import re
import subprocess
import sys

PATH = re.compile(r"(?<![\w$:/\\.-])((?:\.?[\w-]+/)+[\w.-]+\.\w+)")


def job(text, name):
    """The lines of a job under `jobs:`, up to the next job."""
    lines = text.splitlines()
    start = lines.index(f"  {name}:")
    end = next((i for i in range(start + 1, len(lines)) if re.match(r"^  \S", lines[i])), len(lines))
    return lines[start:end]


def uploaded(lines):
    """The build job's upload patterns: the block under `path: |` of upload-artifact."""
    for i, line in enumerate(lines):
        if line.strip() == "path: |":
            indent = len(line) - len(line.lstrip()) + 2
            out = []
            for more in lines[i + 1:]:
                if len(more) - len(more.lstrip()) < indent or not more.strip():
                    break
                out.append(more.strip())
            return out
    return []


def matches(path, pattern):
    if pattern.endswith("/"):
        return path.startswith(pattern)
    # As the upload action reads it: '*' stays within one folder.
    rx = "".join("[^/]*" if c == "*" else re.escape(c) for c in pattern)
    return re.fullmatch(rx, path) is not None


def tracked(source, path):
    done = subprocess.run(["git", "-C", str(source), "ls-files", "--error-unmatch", path],
                          capture_output=True)
    return done.returncode == 0


def main():
    source = pathlib.Path(sys.argv[1])
    read_beside = sys.argv[2:]
    text = (source / ".github/workflows/windows.yml").read_text()
    patterns = uploaded(job(text, "build"))
    if not patterns:
        print("no upload-artifact paths found in the build job")
        return 1
    top = {p.name for p in source.iterdir()} | {"build"}

    def paths_in(text):
        return {p for p in PATH.findall(text) if p.split("/")[0] in top}

    steps = "\n".join(job(text, "windows"))
    needed = {p: "the windows job" for p in paths_in(steps)}
    # The repository's scripts it runs: what they read counts too.
    for script in [p for p in needed if (source / p).suffix in (".ps1", ".py", ".sh") and tracked(source, p)]:
        for p in paths_in((source / script).read_text()):
            needed.setdefault(p, script)
    for p in read_beside:
        needed[p] = "a program of the artifact"

    failures = []
    for path, where in sorted(needed.items()):
        up = any(matches(path, pattern) for pattern in patterns)
        if path.startswith("build/") or where == "a program of the artifact":
            if not up:
                failures.append(f"{path} (from {where}) is not uploaded by the build job")
            elif not (source / path).exists():
                failures.append(f"{path} (from {where}) is uploaded but the build does not make it")
        elif not up and not tracked(source, path):
            failures.append(f"{path} (from {where}) is neither uploaded nor in the checkout")
    for f in failures:
        print(f)
    print(f"{len(needed)} paths checked against {len(patterns)} upload patterns")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
