#!/usr/bin/env python3
"""Every relative link in README.md and docs/*.md names a file that exists and, when it points into a Markdown
file with #anchor, a heading of that file (anchors made as GitHub makes them). Documents move and split; a link
left pointing at the old place is found here rather than by a reader.

usage: doc_links_test.py ROOT"""
import glob
import os
import re
import sys

# [text](target) and ![alt](target), the text holding at most one level of brackets; an optional "title".
LINK = re.compile(r'!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')
HEADING = re.compile(r'^(#{1,6})\s+(.*?)\s*#*\s*$')
SCHEME = re.compile(r'^[a-z][a-z0-9+.-]*:')


def lines_outside_code(path):
    """(number, line) of each line outside fenced blocks, with code spans removed: they hold examples."""
    fence = False
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            if line.lstrip().startswith('```'):
                fence = not fence
                continue
            if not fence:
                yield number, re.sub(r'`[^`]*`', '', line)


def anchors(path):
    """The anchors GitHub gives the headings of a Markdown file: lower case, punctuation dropped (letters of
    any script, digits, '_' and '-' stay), blanks as '-', a repeated anchor numbered -1, -2, ..."""
    seen = {}
    result = set()
    fence = False
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.lstrip().startswith('```'):
                fence = not fence
                continue
            m = None if fence else HEADING.match(line)
            if not m:
                continue
            text = re.sub(r'[^\w\- ]', '', m.group(2).lower()).replace(' ', '-')
            n = seen.get(text, 0)
            seen[text] = n + 1
            result.add(text if n == 0 else f'{text}-{n}')
    return result


def check(files):
    problems = []
    known = {}
    for md in files:
        for number, line in lines_outside_code(md):
            for m in LINK.finditer(line):
                target = m.group(1)
                if SCHEME.match(target):
                    continue  # an address, not a file of the tree
                file_part, _, anchor = target.partition('#')
                dest = os.path.normpath(os.path.join(os.path.dirname(md), file_part)) if file_part else md
                if not os.path.exists(dest):
                    problems.append(f'{md}:{number}: {target}: there is no {dest}')
                elif anchor and dest.endswith('.md'):
                    if dest not in known:
                        known[dest] = anchors(dest)
                    if anchor not in known[dest]:
                        problems.append(f'{md}:{number}: {target}: {dest} has no heading #{anchor}')
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = argv[1]
    files = [os.path.join(root, 'README.md')] + sorted(glob.glob(os.path.join(root, 'docs', '*.md')))
    problems = check(files)
    for problem in problems:
        print(problem)
    print(f'doc_links: {len(files)} documents, {len(problems)} broken links')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
