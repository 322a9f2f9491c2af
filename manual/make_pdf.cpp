// Builds the user manual Kalvo.pdf from its Markdown source: Qt's own Markdown reader lays the text out,
// QPdfWriter prints it on A4, where QTextDocument::print adds margins of 2 cm and the page numbers.
// Usage: kalvo-manual-pdf SOURCE.md OUTPUT.pdf
// Pictures are looked up relative to the source (paths without blanks). A picture that does not exist yet (a
// screenshot that is taken later) is left out and its description printed in its place, so the manual always
// builds.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <cstdio>

namespace {

constexpr int kResolution = 96; // device pixels per inch: picture widths in pixels read as on screen
constexpr qreal kPrintMargin = 2 / 2.54 * kResolution; // what QTextDocument::print leaves on each side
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

// Headings in the manual's colour with space above them, pictures no wider than the text, tables with
// thin rules and some room in their cells.
void Polish(QTextDocument& document, const QDir& base, qreal textWidth) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        const int level = block.blockFormat().headingLevel();
        if (level > 0) {
            QTextBlockFormat format = block.blockFormat();
            format.setTopMargin(level == 1 ? 0 : 14);
            format.setBottomMargin(6);
            if (level <= 2)
                format.setPageBreakPolicy(level == 1 ? QTextFormat::PageBreak_Auto
                                                     : QTextFormat::PageBreak_AlwaysBefore);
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
            table->setFormat(format);
        }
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
    const QRectF page = writer.pageLayout().paintRectPixels(kResolution);
    Polish(document, base, page.width() - 2 * kPrintMargin);
    document.print(&writer);
    return 0;
}
