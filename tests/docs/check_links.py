#!/usr/bin/env python3
"""The documents' links and named paths lead somewhere: every relative link of README.md and
docs/*.md names a file of the repository (and, with "#anchor", a heading of that file), and
every `docs/...` or `scripts/...` path a document names exists. Usage: check_links.py ROOT"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1]).resolve()
documents = [root / "README.md"] + sorted((root / "docs").glob("*.md"))

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
NAMED_PATH = re.compile(r"(?<![\w./-])((?:docs|scripts)/[\w./-]*\w)")


def anchors(path):
    """The anchors that headings get on the usual Markdown hosts: lower case, punctuation
    dropped, blanks made hyphens."""
    found = set()
    in_block = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            in_block = not in_block
        m = re.match(r"^#{1,6} (.*)$", line)
        if m and not in_block:
            text = m.group(1).strip().lower()
            text = re.sub(r"[^\w\- ]", "", text)
            found.add(text.replace(" ", "-"))
    return found


faults = []
for document in documents:
    text = document.read_text(encoding="utf-8")
    where = document.relative_to(root)
    for target in LINK.findall(text):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target):
            continue  # an absolute URL, not ours to check
        path_part, _, anchor = target.partition("#")
        linked = (document.parent / path_part).resolve() if path_part else document
        if not linked.exists():
            faults.append(f"{where}: link to {target}: no such file")
        elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
            faults.append(f"{where}: link to {target}: no such heading")
    for named in NAMED_PATH.findall(text):
        if not (root / named).exists():
            faults.append(f"{where}: names {named}, which does not exist")

for fault in faults:
    print(fault)
print(f"{len(documents)} documents checked, {len(faults)} broken links or paths")
sys.exit(1 if faults else 0)
