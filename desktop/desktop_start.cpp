// The window application's start: the display check through Qt's own messages, and Qt's translation.
#include "desktop_start.h"

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kalvo {
namespace {

// A message Qt gave while the application was being made, kept until it is known whether the start failed.
struct HeldMessage {
    QtMsgType Type;
    int Line;
    const char* File; // the pointers of a QMessageLogContext are static texts of the code that logged
    const char* Function;
    const char* Category;
    QString Text;
};

// Only the thread that makes the application writes these, and only while it does.
QtMessageHandler previousHandler = nullptr;
const char* startFailureLine = nullptr;
std::vector<HeldMessage>* heldMessages = nullptr;

// Qt ends a start without a display with qFatal (after warnings naming the display and the plugin), which
// aborts. That fatal message is the one reliable sign of it: DISPLAY may name a server that is gone, and a
// platform may be chosen by QT_QPA_PLATFORM or -platform.
void WhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs(startFailureLine, stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    heldMessages->push_back({type, context.line, context.file, context.function, context.category, text});
}

// Debian's qt_sl.qm (the only Slovenian catalogue Qt's translations have) was made for Qt 4, whose classes
// kept some texts under other names than Qt 6 asks with: the boxes' buttons ("OK", "Cancel", "&Yes") were
// QDialogButtonBox's and are QPlatformTheme's now, the text memos' menu ("&Copy", "Select All") was
// QTextControl's and is QWidgetTextControl's, and the line edits' menu, with the same texts, had none of its
// own. Such a text is looked up under its old name when the catalogue has none under the new one.
class QtSlovenianTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        QString text = QTranslator::translate(context, sourceText, disambiguation, n);
        if (!text.isEmpty() || context == nullptr) {
            return text;
        }
        for (const auto& [now, before] : kEarlierNames) {
            if (std::strcmp(context, now) == 0) {
                return QTranslator::translate(before, sourceText, disambiguation, n);
            }
        }
        return text;
    }

private:
    struct EarlierName {
        const char* Now;
        const char* Before;
    };
    static constexpr EarlierName kEarlierNames[] = {
        {"QPlatformTheme", "QDialogButtonBox"},
        {"QWidgetTextControl", "QTextControl"},
        {"QLineEdit", "QTextControl"},
    };
};

} // namespace

std::unique_ptr<QApplication> MakeWindowApplication(int& argc, char** argv, const char* noDisplayLine) {
    std::vector<HeldMessage> held;
    heldMessages = &held;
    startFailureLine = noDisplayLine;
    previousHandler = qInstallMessageHandler(WhileStarting);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previousHandler);
    heldMessages = nullptr;
    // Through the handler that is installed again, as if they had just been given.
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(message.File, message.Line, message.Function, message.Category);
        qt_message_output(message.Type, context, message.Text);
    }
    return application;
}

bool InstallQtTranslation(QCoreApplication& application) {
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QStringList folders{programFolder + QStringLiteral("/translations"), programFolder,
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    auto* translator = new QtSlovenianTranslator(&application);
    for (const QString& folder : folders) {
        if (translator->load(QStringLiteral("qt_sl"), folder)) {
            return QCoreApplication::installTranslator(translator);
        }
    }
    delete translator;
    return false;
}

} // namespace kalvo
