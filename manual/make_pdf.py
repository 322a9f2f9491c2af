#!/usr/bin/python3
"""Builds the user manual Kalvo.pdf from its Markdown source and manual.css.

Usage: make_pdf.py SOURCE.md STYLESHEET.css OUTPUT.pdf

Python-Markdown turns the source into HTML; WeasyPrint lays it out on A4 pages (CSS paged media) and writes a
tagged PDF (PDF/UA-1: headings, paragraphs, lists and tables in the structure tree) with an outline made from
the chapter and section headings. The table of contents is made here from the same headings, with the page
numbers filled in by WeasyPrint. Pictures are looked up relative to the source; one that does not exist yet (a
screenshot taken later) is left out and its description printed in its place, so the manual always builds.
Run it with Debian's /usr/bin/python3: the modules are Debian's.
"""

import logging
import re
import sys
import xml.etree.ElementTree as etree
from pathlib import Path

import markdown
import weasyprint
from markdown.extensions import Extension
from markdown.extensions.toc import TocExtension, slugify_unicode
from markdown.treeprocessors import Treeprocessor

TOC_TITLE = "Vsebina"
PICTURE_TITLE = "Slika: "


class Pictures(Treeprocessor):
    """A paragraph that holds only a picture becomes a figure with its description as a caption below it.

    WeasyPrint 57 tags no picture as a figure with its alternative text, so a screen reader would pass over
    the picture in silence; the caption is ordinary tagged text and is read out.
    """

    def __init__(self, md, base):
        super().__init__(md)
        self.base = base

    def run(self, root):
        for paragraph in root.iter("p"):
            children = list(paragraph)
            if (len(children) != 1 or children[0].tag != "img" or (paragraph.text or "").strip()
                    or (children[0].tail or "").strip()):
                continue
            picture = children[0]
            description = picture.get("alt", "")
            paragraph.tag = "div"
            paragraph.set("class", "figure")
            paragraph.text = None
            picture.tail = None
            if not (self.base / picture.get("src", "")).is_file():
                paragraph.remove(picture)
                print(f"make_pdf.py: picture {picture.get('src')} not found; its description stands in",
                      file=sys.stderr)
            caption = etree.SubElement(paragraph, "p")
            caption.set("class", "caption")
            caption.text = PICTURE_TITLE + description


class KeepMarksWithWords(Treeprocessor):
    """A blank before a colon or an exclamation mark, as the program's texts have ("POZOR : NAROČITE ...",
    "je 4 !"), or before a closing quote (a quoted text that ends in a blank, »Izjema : «) becomes a no-break
    space, so that no line begins with the mark. Code is left as written."""

    BLANK_BEFORE_MARK = re.compile(r" (?=[:;!?«])")

    def run(self, root):
        verbatim = {inner for outer in root.iter() if outer.tag in ("code", "pre") for inner in outer.iter()}
        for parent in root.iter():
            if parent not in verbatim:
                parent.text = self.keep(parent.text)
            # The text after a child belongs to its parent.
            for child in parent:
                if parent not in verbatim:
                    child.tail = self.keep(child.tail)

    def keep(self, text):
        return self.BLANK_BEFORE_MARK.sub("\u00a0", text) if text else text


class TableOfContents(Treeprocessor):
    """Puts the table of contents, the chapters and their sections, right before the first chapter."""

    def run(self, root):
        children = list(root)
        first = next((i for i, child in enumerate(children) if child.tag == "h2"), None)
        if first is None:
            return
        toc = etree.Element("nav")
        toc.set("class", "toc")
        title = etree.SubElement(toc, "h2")
        title.text = TOC_TITLE
        chapters = etree.SubElement(toc, "ol")
        sections = None
        for heading in children:
            if heading.tag not in ("h2", "h3"):
                continue
            parent = chapters if heading.tag == "h2" else sections
            if parent is None:
                continue
            entry = etree.SubElement(parent, "li")
            entry.set("class", heading.tag)
            link = etree.SubElement(entry, "a")
            link.set("href", "#" + heading.get("id"))
            link.text = "".join(heading.itertext())
            if heading.tag == "h2":
                sections = etree.SubElement(entry, "ol")
        for entry in chapters.iter("li"):
            nested = entry.find("ol")
            if nested is not None and len(nested) == 0:
                entry.remove(nested)
        root.insert(first, toc)


class ManualExtension(Extension):
    def __init__(self, base):
        super().__init__()
        self.base = base

    def extendMarkdown(self, md):
        # After "toc" (priority 5), which gives each heading its id.
        md.treeprocessors.register(Pictures(md, self.base), "pictures", 4)
        md.treeprocessors.register(TableOfContents(md), "table_of_contents", 3)
        md.treeprocessors.register(KeepMarksWithWords(md), "keep_marks_with_words", 2)


def main(argv):
    if len(argv) != 4:
        print("usage: make_pdf.py SOURCE.md STYLESHEET.css OUTPUT.pdf", file=sys.stderr)
        return 2
    source, stylesheet, output = (Path(arg) for arg in argv[1:])
    try:
        text = source.read_text(encoding="utf-8")
    except OSError as error:
        print(f"make_pdf.py: {source}: {error.strerror}", file=sys.stderr)
        return 1
    base = source.parent.resolve()
    body = markdown.markdown(text, extensions=[
        "tables", "sane_lists", TocExtension(slugify=slugify_unicode),
        ManualExtension(base)])
    title = next((line[2:].strip() for line in text.splitlines() if line.startswith("# ")), "Kalvo")
    html = (f'<!DOCTYPE html>\n<html lang="sl"><head><meta charset="utf-8"><title>{title}</title></head>\n'
            f"<body>\n{body}\n</body></html>\n")
    # WeasyPrint says on every run that its PDF/UA is experimental, and notes each CSS property it does not
    # know; the build shows errors only.
    logging.getLogger("weasyprint").setLevel(logging.ERROR)
    document = weasyprint.HTML(string=html, base_url=str(base) + "/")
    output.parent.mkdir(parents=True, exist_ok=True)
    document.write_pdf(output, stylesheets=[weasyprint.CSS(filename=str(stylesheet))], variant="pdf/ua-1")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
