#!/usr/bin/python3
"""Checks the built manual Kalvo.pdf against its source, through poppler's tools.

Usage: manual_test.py KALVO.PDF KALVO.MD

- it is a tagged PDF (pdfinfo) whose structure tree has the headings and tables a screen reader walks, in
  Slovenian, with the source's title;
- its outline holds the source's chapters in order, each with its sections, on pages that never go back;
- the table of contents names every chapter and section with the page its outline entry goes to;
- no page but the last is mostly empty: text or pictures reach at least half-way down the page's text area;
- no page ends with a heading (a heading stays with what follows it);
- no line begins with a punctuation mark that belongs to the word before it (a comma at a line's start).
"""

import re
import subprocess
import sys
import xml.etree.ElementTree as etree

CM = 72 / 2.54
# The page's margins for the running header and the page number (manual/manual.css).
TOP_MARGIN = 2 * CM
BOTTOM_MARGIN = 2.2 * CM
# A page whose text and pictures end above this share of its text area is mostly empty.
MIN_FILLED = 0.5
# Marks that close what stands before them; a line never begins with one.
CLOSING = tuple(",.;:!?)«")

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(*command):
    return subprocess.run(command, check=True, capture_output=True).stdout


def source_headings(markdown):
    """The chapters (##) of the source, each with its sections (###), outside code blocks."""
    chapters = []
    in_code = False
    for line in markdown.splitlines():
        if line.startswith("```"):
            in_code = not in_code
        elif in_code:
            continue
        elif line.startswith("## "):
            chapters.append((line[3:].strip(), []))
        elif line.startswith("### ") and chapters:
            chapters[-1][1].append(line[4:].strip())
    return chapters


def outline(pdf):
    """The outline as [(title, page, [(title, page), ...]), ...]; pdftohtml puts an item's children in the
    <outline> that follows it."""
    xml = run("pdftohtml", "-xml", "-i", "-q", "-stdout", pdf).decode("utf-8")
    match = re.search(r"<outline>.*</outline>", xml, re.S)
    if not match:
        return []
    root = etree.fromstring(match.group(0))
    chapters = []
    for node in root:
        if node.tag == "item":
            chapters.append(("".join(node.itertext()).strip(), int(node.get("page")), []))
        elif node.tag == "outline" and chapters:
            for item in node.iter("item"):
                chapters[-1][2].append(("".join(item.itertext()).strip(), int(item.get("page"))))
    return chapters


def pages_of_blocks(pdf):
    """Per page: its height and its text blocks as (yMin, yMax, [line texts]), from pdftotext -bbox-layout."""
    xhtml = run("pdftotext", "-bbox-layout", pdf, "-").decode("utf-8")
    xhtml = re.sub(r"<!DOCTYPE[^>]*>", "", xhtml)
    namespace = "{http://www.w3.org/1999/xhtml}"
    pages = []
    for page in etree.fromstring(xhtml).iter(namespace + "page"):
        blocks = []
        for block in page.iter(namespace + "block"):
            lines = [" ".join(word.text or "" for word in line.iter(namespace + "word"))
                     for line in block.iter(namespace + "line")]
            blocks.append((float(block.get("yMin")), float(block.get("yMax")), lines))
        pages.append((float(page.get("height")), blocks))
    return pages


def filled_share(pdf, page, height_pt):
    """How far down the page's text area its lowest ink (text, rule or picture) reaches, 0 to 1, from a
    grey rendering at 30 dpi."""
    data = run("pdftoppm", "-gray", "-r", "30", "-f", str(page), "-l", str(page), pdf)
    match = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(match.group(1)), int(match.group(2))
    pixels = data[match.end():]
    scale = height / height_pt
    top, bottom = int(TOP_MARGIN * scale), int((height_pt - BOTTOM_MARGIN) * scale)
    lowest = top
    for row in range(top, bottom):
        if min(pixels[row * width:(row + 1) * width]) < 200:
            lowest = row
    return (lowest - top) / (bottom - top)


def main(pdf, source_path):
    with open(source_path, encoding="utf-8") as file:
        markdown = file.read()
    chapters = source_headings(markdown)
    if not chapters:
        fail(f"{source_path} has no chapters")

    info = run("pdfinfo", pdf).decode("utf-8")
    if not re.search(r"^Tagged:\s+yes$", info, re.M):
        fail("pdfinfo does not say Tagged: yes")
    # A screen reader takes the document's title from here and its voice from the language.
    title = next((line[2:].strip() for line in markdown.splitlines() if line.startswith("# ")), None)
    if not re.search(r"^Title:\s+" + re.escape(title or "") + "$", info, re.M):
        fail(f"the document's title is not the source's \"{title}\"")
    # poppler shows no catalog's language; the writer keeps the catalog uncompressed.
    with open(pdf, "rb") as file:
        if not re.search(rb"/Lang\s*\(sl\)", file.read()):
            fail("the document's language is not Slovenian (/Lang (sl))")
    structure = run("pdfinfo", "-struct", pdf).decode("utf-8").split()
    for element in ("H1", "H2", "H3", "P", "L", "Table", "TH", "TD"):
        if element not in structure:
            fail(f"the structure tree has no {element}")

    found = outline(pdf)
    expected = [(title, sections) for title, sections in chapters]
    got = [(title, [section for section, _ in sections]) for title, _, sections in found]
    if got != expected:
        fail(f"the outline does not hold the chapters and sections of the source:\n  expected {expected}\n"
             f"  got      {got}")
    pages = [page for _, page, sections in found for page in [page] + [p for _, p in sections]]
    if pages != sorted(pages):
        fail(f"the outline's pages go back: {pages}")

    text_pages = pages_of_blocks(pdf)
    page_count = len(text_pages)

    # The table of contents: "title ..... page" for each chapter, on the pages before the first chapter.
    first_chapter = found[0][1] if found else 1
    toc_lines = [line for _, blocks in text_pages[:first_chapter] for _, _, lines in blocks for line in lines]
    if not any(line == "Vsebina" for line in toc_lines):
        fail("no table of contents (\"Vsebina\") before the first chapter")
    for title, page in [entry for title, page, sections in found for entry in [(title, page)] + sections]:
        entry = re.compile(re.escape(title) + r"[\s.]*(\d+)$")
        numbers = [int(m.group(1)) for m in map(entry.match, toc_lines) if m]
        if numbers != [page]:
            fail(f"the table of contents gives \"{title}\" page(s) {numbers}, its outline entry {page}")

    headings = {title for title, _ in chapters} | {s for _, sections in chapters for s in sections}
    for number, (height, blocks) in enumerate(text_pages, start=1):
        body = [b for b in blocks if b[0] > TOP_MARGIN and b[1] < height - BOTTOM_MARGIN]
        if number < page_count:
            share = filled_share(pdf, number, height)
            if share < MIN_FILLED:
                fail(f"page {number} is mostly empty: its content ends at {share:.0%} of the text area")
            if body:
                last = " ".join(max(body, key=lambda b: b[1])[2])
                if last in headings:
                    fail(f"page {number} ends with the heading \"{last}\"")
        for _, _, lines in body:
            for line in lines:
                if line.startswith(CLOSING):
                    fail(f"page {number}: a line begins with \"{line[0]}\": \"{line}\"")

    print(f"{page_count} pages, {len(found)} chapters in the outline")
    if failures:
        print(f"{len(failures)} failed checks")
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print("usage: manual_test.py KALVO.PDF KALVO.MD", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
