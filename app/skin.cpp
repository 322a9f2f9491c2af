// Window styles: the native look and three compiled-in styles on Fusion, applied to the whole
// application, and the style box's start-up and change behaviour.
#include "skin.h"

#include "settings.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFont>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <memory>
#include <optional>

namespace kalvo {
namespace {

const QString kWindows = QStringLiteral("Windows");
const QString kSkinValue = QStringLiteral("GUISkin");

// One row per compiled-in style: the colours that fill both the palette and the style sheet template,
// so the two never disagree. Text on its background stays above a contrast of 7:1 and the accent
// against its text above 4.5:1 (tests/app/skin_test.cpp measures them).
struct StyleColours {
    const char* name;
    const char* window;
    const char* base;
    const char* alternateBase;
    const char* text;
    const char* button;
    const char* border;
    const char* hover;
    const char* pressed;
    const char* accent;
    const char* accentHover;
    const char* accentBorder;
    const char* accentText;
    const char* disabled;
    const char* groupTitle;
    const char* toolbar;
    int radius;
};

constexpr StyleColours kStyles[] = {
    // A deep slate with a clear blue accent.
    {"Onyx Blue", "#262b33", "#1c2027", "#222730", "#e4e8ee", "#323945", "#4a5462", "#3b4452", "#2a3039",
     "#2463b0", "#2d72c4", "#5aa2f0", "#ffffff", "#8a94a2", "#8fc1ff", "#1f242b", 3},
    // Light grey surfaces, white fields, the blue accent of the current Windows look.
    {"Windows11 Modern Light", "#f3f3f3", "#ffffff", "#f7f7f7", "#1a1a1a", "#fdfdfd", "#c8c8c8", "#e9e9e9",
     "#dedede", "#005fb8", "#1a6fc2", "#005fb8", "#ffffff", "#6e6e6e", "#005fb8", "#ebebeb", 4},
    // Its dark counterpart: near-black surfaces, a light blue accent with dark text on it.
    {"Windows11 Modern Dark", "#202020", "#2b2b2b", "#262626", "#f2f2f2", "#2d2d2d", "#4a4a4a", "#383838",
     "#262626", "#4cc2ff", "#6fcfff", "#4cc2ff", "#000000", "#8c8c8c", "#7fd3ff", "#1b1b1b", 4},
};

const StyleColours* FindColours(const QString& name) {
    for (const StyleColours& style : kStyles)
        if (name == QLatin1String(style.name))
            return &style;
    return nullptr;
}

QPalette MakePalette(const StyleColours& c) {
    const QColor window(c.window), base(c.base), text(c.text), button(c.button), disabled(c.disabled);
    QPalette palette(button, window);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(c.alternateBase));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(Qt::white));
    palette.setColor(QPalette::Highlight, QColor(c.accent));
    palette.setColor(QPalette::HighlightedText, QColor(c.accentText));
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabled);
    palette.setColor(QPalette::Link, QColor(c.groupTitle));
    palette.setColor(QPalette::LinkVisited, QColor(c.groupTitle));
    // Fusion draws frames and bevels from these.
    palette.setColor(QPalette::Light, button.lighter(130));
    palette.setColor(QPalette::Midlight, button.lighter(115));
    palette.setColor(QPalette::Mid, QColor(c.border));
    palette.setColor(QPalette::Dark, button.darker(150));
    palette.setColor(QPalette::Shadow, button.darker(250));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    return palette;
}

QString MakeStyleSheet(const StyleColours& c) {
    QFile file(QStringLiteral(":/styles/fusion.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString sheet = QString::fromUtf8(file.readAll());
    const std::pair<const char*, QString> fields[] = {
        {"window", c.window},
        {"base", c.base},
        {"text", c.text},
        {"button", c.button},
        {"border", c.border},
        {"hover", c.hover},
        {"pressed", c.pressed},
        {"accent", c.accent},
        {"accentHover", c.accentHover},
        {"accentBorder", c.accentBorder},
        {"accentText", c.accentText},
        {"disabled", c.disabled},
        {"groupTitle", c.groupTitle},
        {"toolbar", c.toolbar},
        {"radius", QString::number(c.radius)},
    };
    for (const auto& [key, value] : fields)
        sheet.replace(QLatin1Char('@') + QLatin1String(key) + QLatin1Char('@'), value);
    return sheet;
}

// The style Qt chose when the program started (Fusion on a bare Linux desktop, windows11 or
// windowsvista on Windows): "Windows" goes back to it.
QString& NativeStyleKey() {
    static QString key;
    return key;
}

// Replaces the application's style only when it changes (on Linux the native style is Fusion too): a
// new style object polishes every widget anew.
void SetBaseStyle(const QString& key) {
    static QString current;
    if (current.isEmpty())
        current = QApplication::style()->name();
    if (key.compare(current, Qt::CaseInsensitive) == 0)
        return;
    QApplication::setStyle(QStyleFactory::create(key));
    current = key;
}

QString& Current() {
    static QString name;
    return name;
}

// Gives one widget and, after it, its children the look of the application as it is now, parents first so
// that each child inherits from a parent that is already right.
//
// Qt leaves the previous style behind when an application style sheet goes. The sheet's palettes are given
// back to the widgets as their own, and each widget's inherited palette and font are worked out again while
// its parent may still be under the sheet, in which case Qt takes the application's instead of the parent's:
// buttons kept the dark colours of a style left behind. The program sets no palette of its own on any widget
// (the styles own every colour), so every palette goes back to inheriting; fonts are set by the program (a
// window's font, a bold label), so each is only worked out again from its parent, keeping what the widget
// set itself.
void Reinherit(QWidget* widget) {
    widget->setPalette(QPalette());
    QEvent fontChange(QEvent::ApplicationFontChange);
    QCoreApplication::sendEvent(widget, &fontChange);
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        Reinherit(child);
}

void ReportError(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
}

} // namespace

QStringList StyleNames() {
    QStringList names{kWindows};
    for (const StyleColours& style : kStyles)
        names << QLatin1String(style.name);
    return names;
}

QString FindStyleName(const QString& Name) {
    for (const QString& name : StyleNames())
        if (name.compare(Name, Qt::CaseInsensitive) == 0)
            return name;
    return QString();
}

void ApplyStyle(const QString& Name) {
    const QString name = FindStyleName(Name);
    if (name.isEmpty())
        throw StyleNotFound(QStringLiteral("Style '%1' not found").arg(Name).toStdString());
    if (NativeStyleKey().isEmpty()) {
        NativeStyleKey() = QApplication::style()->name();
        // Every style draws in the design's font, Tahoma 8 pt (11 pixels), as the application's font. A
        // widget under a style sheet does not reliably inherit its window's font: Qt works it out from the
        // application's font whenever a sheet comes or goes and whenever a window opens under one, so text
        // below the main window's own 11 pixels came out in the application's 9 points, larger at every
        // switch. With the two the same, it makes no difference where a widget takes its font from.
        QFont font(QStringLiteral("Tahoma"));
        font.setPixelSize(11);
        font.setStyleHint(QFont::SansSerif);
        QApplication::setFont(font);
    }

    // Every window goes back to the plain base style first, is set right from the new palette while no sheet
    // is in force (so the sheet of the new style keeps these palettes as the ones to give back), and only
    // then takes the new sheet.
    const StyleColours* colours = FindColours(name);
    qApp->setStyleSheet(QString());
    SetBaseStyle(colours != nullptr ? QStringLiteral("fusion") : NativeStyleKey());
    // An empty palette resolves to the platform theme's colours.
    QApplication::setPalette(colours != nullptr ? MakePalette(*colours) : QPalette());
    for (QWidget* window : QApplication::topLevelWidgets())
        Reinherit(window);
    if (colours != nullptr)
        qApp->setStyleSheet(MakeStyleSheet(*colours));
    Current() = name;
}

QString CurrentStyleName() {
    return Current();
}

void SkinStartup(QComboBox* cbSkin) {
    const QSignalBlocker quiet(cbSkin);
    cbSkin->clear();

    QString stored;
    try {
        stored = RegReadString(kSkinValue, QString());
        if (stored.isEmpty()) {
            RegWriteString(kSkinValue, kWindows);
            stored = kWindows;
        }
    } catch (const std::exception& error) {
        // The value is not text: reported as the toolkit would, and the program starts in "Windows".
        ReportError(cbSkin->window(), QString::fromStdString(error.what()));
        stored = kWindows;
    }

    // A name stored in another letter case (typed so into the box) selects its style; one that names
    // no style falls back to "Windows". Either way the start goes on to the card monitor.
    QString name = FindStyleName(stored);
    if (name.isEmpty())
        name = kWindows;
    cbSkin->addItems(StyleNames());
    cbSkin->setCurrentIndex(cbSkin->findText(name, Qt::MatchFixedString | Qt::MatchCaseSensitive));
    ApplyStyle(name);
}

void ConnectSkinBox(QComboBox* cbSkin) {
    cbSkin->setEditable(true);
    // The field typed into is an object of its own to a screen reader, found without a name unless it is
    // given the box's.
    cbSkin->lineEdit()->setAccessibleName(cbSkin->accessibleName());
    // Enter would otherwise add the typed text to the list.
    cbSkin->setInsertPolicy(QComboBox::NoInsert);

    // The text that named no style and has been reported, so that Enter followed by the focus leaving
    // (or the error box taking the focus) reports it once.
    auto reported = std::make_shared<std::optional<QString>>();
    QPointer<QComboBox> box(cbSkin);

    // A name is taken only once it is complete. Taken at every keystroke, typing "Windows11 Modern Dark"
    // switched the whole program to "Windows" half way and stored every prefix that named a style.
    const auto take = [reported, box](const QString& text) {
        if (!box)
            return;
        const QString name = FindStyleName(text);
        if (name.isEmpty()) {
            if (*reported == text)
                return;
            *reported = text;
            ReportError(box->window(), QStringLiteral("Style '%1' not found").arg(text));
            return;
        }
        if (name != CurrentStyleName())
            ApplyStyle(name);
        RegWriteString(kSkinValue, text);
    };
    // Picked from the list, or typed in any letter case and ended with Enter or by leaving the box: the box
    // itself then selects the entry the text names and reports it as activated.
    QObject::connect(cbSkin, &QComboBox::activated, cbSkin, [take, box](int index) {
        if (box)
            take(box->itemText(index));
    });
    // Editing ended on a text the box found no entry for (or on one it has taken already): reported once.
    QObject::connect(cbSkin->lineEdit(), &QLineEdit::editingFinished, cbSkin, [take, box] {
        if (box)
            take(box->currentText());
    });
    QObject::connect(cbSkin, &QComboBox::currentTextChanged, cbSkin, [reported] { reported->reset(); });
}

} // namespace kalvo
