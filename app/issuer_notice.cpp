// IssuerNotice: the notice of the issuer check of the card shown.
#include "issuer_notice.h"

#include "escape_text.h"
#include "main_window_ui.h"
#include "message_box.h"

#include <QAccessible>
#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QStringList>
#include <algorithm>

namespace kalvo {
namespace {

// The notice names this many stores; more are counted, so that a user with many profiles still reads the
// notice at a glance. Its tool tip lists them all.
constexpr std::size_t kNamedStores = 4;

// A name longer than this is shown cut in its middle; the tool tip has it whole.
constexpr qsizetype kNameChars = 60;

// The stores' labels hold profile names from the programs' files: escaped, so that none starts a line of its
// own or reverses what follows.
QStringList Texts(const std::vector<std::string>& items) {
    QStringList texts;
    for (const std::string& item : items)
        texts << Text(EscapeShownText(item));
    return texts;
}

QString Shortened(const QString& name) {
    if (name.size() <= kNameChars)
        return name;
    const qsizetype half = (kNameChars - 1) / 2;
    return name.left(half) + QChar(0x2026) + name.right(half);
}

bool AnyShortened(const QStringList& names) {
    return std::any_of(names.begin(), names.end(), [](const QString& n) { return n.size() > kNameChars; });
}

} // namespace

QString LackingStoresLine(const std::vector<std::string>& stores) {
    if (stores.empty())
        return {};
    QStringList names = Texts(stores);
    for (QString& name : names)
        name = Shortened(name);
    QString rest;
    if (stores.size() > kNamedStores) {
        // "in še 1" would take the room of the one name it stands for.
        const auto named = static_cast<qsizetype>(kNamedStores - 1);
        rest = QStringLiteral(" in še %1").arg(names.size() - named);
        names = names.mid(0, named);
    }
    return QStringLiteral("Izdajatelj potrdil ni nameščen za: ") + names.join(QStringLiteral(", ")) + rest +
           QLatin1Char('.');
}

IssuerNotice::IssuerNotice(Widgets widgets)
    : widgets_(widgets), noticeText_(widgets.Text->text()), noticeName_(widgets.Notice->accessibleName()) {
    // The stores' labels hold profile names from the programs' files: shown as they are, never as markup.
    widgets_.Text->setTextFormat(Qt::PlainText);
}

// An answer of "cannot tell" (no store could be read) says nothing about the CA, so it alone raises no
// notice.
void IssuerNotice::Show(const CardView& view) {
    const bool missing = view.IssuerMissing;
    const std::vector<std::string>& lacking = view.StoresLacking;
    const QString line = LackingStoresLine(lacking);
    const QString text = line.isEmpty() ? noticeText_ : noticeText_ + QLatin1Char('\n') + line;
    QLabel* label = widgets_.Text;
    if (label->text() != text) {
        label->setText(text);
        // Read out as shown; the names left out of the line are in the tool tip.
        label->setAccessibleName(text);
    }
    // The label takes no focus, so a screen reader reads it from the frame's name, which it says as the focus
    // enters the frame (its buttons, first in the tab order).
    const QString name = noticeName_ + QStringLiteral(": ") + text;
    if (widgets_.Notice->accessibleName() != name)
        widgets_.Notice->setAccessibleName(name);
    // Set every time: the same line ("... in še 3") can stand for other stores after an install.
    const QStringList whole = Texts(lacking);
    label->setToolTip(lacking.size() > kNamedStores || AnyShortened(whole)
                          ? QStringLiteral("Izdajatelj potrdil ni nameščen za:\n") +
                                whole.join(QLatin1Char('\n'))
                          : QString());
    const bool appears = missing && widgets_.Notice->isHidden();
    widgets_.Notice->setVisible(missing);
    if (appears) {
        // Nothing waits for it. Windows plays the system sound for the alert; no screen reader hears of it,
        // as Qt passes an alert on to none (its AT-SPI bridge drops it).
        QAccessibleEvent alert(widgets_.Notice, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
    widgets_.Details->setEnabled(!view.Issuers.empty());
}

} // namespace kalvo
