// Builds the user manual Kalvo.pdf from its Markdown source: Qt's own Markdown reader lays the text out on A4
// pages with margins of 2 cm, and each page is drawn into a QPdfWriter with its number.
// Usage: kalvo-manual-pdf SOURCE.md OUTPUT.pdf
// Pictures are looked up relative to the source (paths without blanks). A picture that does not exist yet (a
// screenshot that is taken later) is left out and its description printed in its place, so the manual always
// builds.
#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <cstdio>

namespace {

constexpr int kResolution = 96; // device pixels per inch: picture widths in pixels read as on screen
constexpr qreal kPrintMargin = 2 / 2.54 * kResolution; // 2 cm on each side
const QColor kHeading(0x1f, 0x4e, 0x79);

QString ReplaceMissingPictures(QString text, const QDir& base) {
    static const QRegularExpression picture(QStringLiteral(R"(!\[([^\]]*)\]\(([^)\s]+)\))"));
    QString result;
    qsizetype last = 0;
    for (const QRegularExpressionMatch& match : picture.globalMatch(text)) {
        result += text.mid(last, match.capturedStart() - last);
        // As an absolute path: QTextDocument::print lays out a copy of the document, which has no base
        // address to resolve a relative one against.
        if (const QFileInfo file(base.filePath(match.captured(2))); file.exists())
            result += QStringLiteral("![%1](%2)").arg(match.captured(1), file.absoluteFilePath());
        else
            result += QStringLiteral("*[Slika: %1]*").arg(match.captured(1));
        last = match.capturedEnd();
    }
    return result + text.mid(last);
}

// Column widths after how much each column holds on average, none narrower than 12 %: a column of long
// explanations gets the room, a column of short words does not take a third of the page.
QList<QTextLength> ColumnWidths(QTextTable& table) {
    QList<qreal> weights;
    for (int column = 0; column < table.columns(); ++column) {
        qreal characters = 0;
        for (int row = 0; row < table.rows(); ++row) {
            const QTextTableCell cell = table.cellAt(row, column);
            QTextCursor text = cell.firstCursorPosition();
            text.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            characters += static_cast<qreal>(text.selectedText().size());
        }
        weights << std::max<qreal>(characters / table.rows(), 1);
    }
    qreal total = 0;
    for (qreal& weight : weights)
        total += weight;
    for (qreal& weight : weights)
        weight = std::max<qreal>(100 * weight / total, 12);
    total = 0;
    for (const qreal weight : weights)
        total += weight;
    QList<QTextLength> widths;
    for (const qreal weight : weights)
        widths << QTextLength(QTextLength::PercentageLength, 100 * weight / total);
    return widths;
}

// Headings in the manual's colour with space above them, pictures no wider than the text, tables with
// thin rules and some room in their cells. Chapters follow on the same page; only the title page breaks.
void Polish(QTextDocument& document, const QDir& base, qreal textWidth) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        const int level = block.blockFormat().headingLevel();
        if (level > 0) {
            QTextBlockFormat format = block.blockFormat();
            format.setTopMargin(level == 1 ? 0 : 14);
            format.setBottomMargin(6);
            cursor.setBlockFormat(format);
            cursor.select(QTextCursor::BlockUnderCursor);
            QTextCharFormat chars;
            chars.setForeground(kHeading);
            cursor.mergeCharFormat(chars);
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            const QImage picture(base.filePath(image.name()));
            if (picture.isNull())
                continue;
            const qreal width = std::min<qreal>(picture.width(), textWidth);
            image.setWidth(width);
            image.setHeight(picture.height() * width / picture.width());
            QTextCursor select(&document);
            select.setPosition(fragment.position());
            select.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            select.setCharFormat(image);
        }
    }
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            QTextTableFormat format = table->format();
            format.setBorder(0.5);
            format.setBorderBrush(QColor(0x9a, 0xa5, 0xb1));
            format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            format.setCellPadding(4);
            format.setCellSpacing(0);
            format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
            format.setColumnWidthConstraints(ColumnWidths(*table));
            table->setFormat(format);
            // A point smaller than the text, so that a table of messages keeps to one page.
            QTextCursor cells = table->firstCursorPosition();
            cells.setPosition(table->lastPosition(), QTextCursor::KeepAnchor);
            QTextCharFormat small;
            small.setFontPointSize(9);
            cells.mergeCharFormat(small);
        }
    }
}

// The page (0, 1, ...) on which a document position lies.
int PageOf(qreal y, qreal pageHeight) {
    return static_cast<int>(y / pageHeight);
}

// The top of what a block begins: its first line (which the layout moves to the next page when it does not
// fit, leaving the block's own rectangle behind), or the table the block is the first cell of.
qreal TopOf(QTextDocument& document, const QTextBlock& block) {
    if (QTextTable* table = QTextCursor(block).currentTable())
        return document.documentLayout()->frameBoundingRect(table).top();
    const QTextLayout* lines = block.layout();
    if (lines == nullptr || lines->lineCount() == 0)
        return document.documentLayout()->blockBoundingRect(block).top();
    return lines->position().y() + lines->lineAt(0).y();
}

void BreakBefore(const QTextBlock& block) {
    QTextCursor cursor(block);
    QTextBlockFormat format = block.blockFormat();
    format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    cursor.setBlockFormat(format);
}

bool BreaksBefore(const QTextBlock& block) {
    return (block.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore) != 0;
}

// Moves to the next page, by a page break before it, the first thing that the layout splits badly: a table
// that runs over a page's end though it would fit on one page (with the heading right above it, if any), or
// a heading left at the foot of a page while what it heads starts on the next. Returns false when nothing
// needs to move. Each move shifts all that follows, so the caller lays out again and asks once more.
bool MoveFirstSplit(QTextDocument& document, qreal pageHeight, qreal usableHeight) {
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (table == nullptr)
            continue;
        const QRectF box = layout->frameBoundingRect(table);
        if (box.height() > usableHeight ||
            PageOf(box.top(), pageHeight) == PageOf(box.bottom() - 1, pageHeight))
            continue;
        const QTextBlock before = document.findBlock(table->firstPosition() - 1);
        if (before.isValid() && before.blockFormat().headingLevel() > 0 && !BreaksBefore(before)) {
            BreakBefore(before);
            return true;
        }
        if (table->format().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore)
            continue;
        QTextTableFormat format = table->format();
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        table->setFormat(format);
        return true;
    }
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() < 2 || !block.next().isValid() || BreaksBefore(block))
            continue;
        const int headingPage = PageOf(TopOf(document, block), pageHeight);
        if (headingPage == PageOf(TopOf(document, block.next()) + 1, pageHeight))
            continue;
        BreakBefore(block);
        return true;
    }
    return false;
}

// Draws every page of the laid-out document with its number at the foot, right-aligned in the margin.
void PrintPages(QTextDocument& document, QPdfWriter& writer, const QSizeF& page) {
    QPainter painter(&writer);
    const int pages = document.pageCount();
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        painter.save();
        painter.translate(0, -i * page.height());
        const QRectF shown(0, i * page.height(), page.width(), page.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = shown;
        painter.setClipRect(shown);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
        painter.setFont(document.defaultFont());
        const QRectF foot(kPrintMargin, page.height() - kPrintMargin, page.width() - 2 * kPrintMargin,
                          kPrintMargin / 2);
        painter.drawText(foot, Qt::AlignRight | Qt::AlignVCenter, QString::number(i + 1));
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 3) {
        std::fputs("usage: kalvo-manual-pdf SOURCE.md OUTPUT.pdf\n", stderr);
        return 2;
    }
    QFile source(args.at(1));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kalvo-manual-pdf: %s: %s\n", qPrintable(args.at(1)),
                     qPrintable(source.errorString()));
        return 1;
    }
    const QDir base = QFileInfo(source).absoluteDir();
    const QString markdown = ReplaceMissingPictures(QString::fromUtf8(source.readAll()), base);

    QDir().mkpath(QFileInfo(args.at(2)).absolutePath());
    QPdfWriter writer(args.at(2));
    writer.setResolution(kResolution);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setTitle(QStringLiteral("Kalvo – navodila za uporabo"));
    writer.setCreator(QStringLiteral("Kalvo"));

    QTextDocument document;
    document.setBaseUrl(QUrl::fromLocalFile(base.absolutePath() + QLatin1Char('/')));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    document.setDefaultFont(font);
    document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    const QSizeF page = writer.pageLayout().paintRectPixels(kResolution).size();
    Polish(document, base, page.width() - 2 * kPrintMargin);

    // Laid out for the PDF's own resolution, on pages of A4 with the margins inside the root frame.
    document.documentLayout()->setPaintDevice(&writer);
    QTextFrameFormat root = document.rootFrame()->frameFormat();
    root.setMargin(kPrintMargin);
    document.rootFrame()->setFrameFormat(root);
    document.setPageSize(page);
    for (int moves = 0;
         moves < 200 && MoveFirstSplit(document, page.height(), page.height() - 2 * kPrintMargin); ++moves) {
    }
    PrintPages(document, writer, page);
    return 0;
}
