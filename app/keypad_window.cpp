// The guidance for a reader's keypad.
#include "keypad_window.h"

#include "settings.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <utility>

namespace kalvo {
namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The parent owns the label, so callers keep the returned pointer without deleting it. The
// accessible name is a copy of the text at this moment: whoever changes the text later must set
// both, as Tick does.
QLabel* AddLabel(QWidget* parent, QVBoxLayout* layout, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setAccessibleName(text);
    layout->addWidget(label);
    return label;
}

} // namespace

// Only "1" and "true" turn the setting on, in any letter case and with surrounding blanks ignored;
// " True " counts, while "yes" or "2" reads as off.
bool IgnoreKeypadSetting() {
    try {
        const QString value = RegReadString(QStringLiteral("IgnoreKeypad"), QStringLiteral("0")).trimmed();
        return value == QLatin1String("1") || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    } catch (const SettingsError&) {
        // A value that is not text is no decision: the keypad is used, as without the setting.
        return false;
    }
}

// Operation is dereferenced unchecked, so the guidance must carry one. Of the guidance only the
// limit is kept; the rest is turned into label texts here. The countdown runs from construction,
// not from the first show.
TKeypadWindow::TKeypadWindow(const KeypadGuidance& guidance, std::function<void()> cancel, QWidget* parent)
    : QDialog(parent), cancel_(std::move(cancel)), limit_(guidance.Limit) {
    setObjectName(QStringLiteral("frKeypad"));
    setProperty(kInputDuringCall, true);
    const PinOperationInfo& operation = *guidance.Operation;
    setWindowTitle(Text(std::string(operation.Caption)));
    setAccessibleName(windowTitle());
    auto* layout = new QVBoxLayout(this);
    QLabel* heading =
        AddLabel(this, layout, "lbHeading", QStringLiteral("Kodo vnesite na tipkovnici čitalnika"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    AddLabel(this, layout, "lbInstruction", Text(guidance.Instruction));
    if (guidance.Steps.size() > 1) {
        QStringList steps;
        for (std::size_t i = 0; i < guidance.Steps.size(); ++i)
            steps << QStringLiteral("%1. %2").arg(i + 1).arg(Text(guidance.Steps[i]));
        QLabel* lbSteps = AddLabel(this, layout, "lbSteps", steps.join(QLatin1Char('\n')));
        // The line breaks of the shown list become commas, so that the order is read out as one
        // sentence.
        lbSteps->setAccessibleName(QStringLiteral("Vrstni red: ") + steps.join(QStringLiteral(", ")));
    }
    // Tests whether a count is present, not its value: a count of 0 is shown too.
    if (guidance.TriesLeft) {
        const QString secret =
            Text(std::string(kPinSecretNames[static_cast<std::size_t>(FirstSecretOf(operation))]));
        AddLabel(this, layout, "lbTries",
                 QStringLiteral("Preostali poizkusi za %1: %2").arg(secret).arg(*guidance.TriesLeft));
    }
    AddLabel(this, layout, "lbNote",
             QStringLiteral(
                 "Koda ne gre skozi računalnik. Vsako kodo potrdite s tipko za potrditev na čitalniku."));
    // Filled for zero elapsed time, as the first tick comes only after a second.
    lbTimeLeft_ = AddLabel(this, layout, "lbTimeLeft", TimeLeftText(std::chrono::milliseconds(0), limit_));
    btPrekini_ = new QPushButton(QStringLiteral("Prekini"), this);
    btPrekini_->setObjectName(QStringLiteral("btPrekini"));
    btPrekini_->setAccessibleName(QStringLiteral("Prekini"));
    btPrekini_->setAccessibleDescription(QStringLiteral("Kalvo neha čakati na čitalnik"));
    // In a QDialog a push button is auto-default unless told otherwise, and Enter would then
    // cancel the entry.
    btPrekini_->setAutoDefault(false);
    layout->addWidget(btPrekini_, 0, Qt::AlignRight);
    connect(btPrekini_, &QPushButton::clicked, this, &TKeypadWindow::reject);
    setMinimumWidth(380);
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &TKeypadWindow::Tick);
    elapsed_.start();
    tick_.start();
}

TKeypadWindow::~TKeypadWindow() = default;

// Two phases. With a limit of 60 s, 10 s elapsed gives 20 s left for typing; 45 s elapsed gives
// the second text with 15 s.
QString TKeypadWindow::TimeLeftText(std::chrono::milliseconds elapsed, std::chrono::milliseconds limit) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    // A limit below kReaderKeypadTime shortens the first phase, so the typing time shown never
    // exceeds the call's own.
    const auto reader = std::min(duration_cast<std::chrono::milliseconds>(kReaderKeypadTime), limit);
    if (elapsed < reader) {
        // Adding 999 ms rounds up: 29.5 s elapsed leaves 500 ms, shown as 1 s, so this phase never
        // shows 0.
        const auto left = duration_cast<seconds>(reader - elapsed + std::chrono::milliseconds(999)).count();
        return QStringLiteral("Za vnos imate še %1 s.").arg(left);
    }
    // Past the limit the difference is negative; it is held at 0 until the owner deletes the
    // window.
    const auto left = duration_cast<seconds>(std::max(limit - elapsed, std::chrono::milliseconds(0)) +
                                             std::chrono::milliseconds(999))
                          .count();
    return QStringLiteral("Čas za vnos je potekel; na odgovor čitalnika čakam še največ %1 s.").arg(left);
}

// Measures the time anew instead of counting ticks, so late or skipped ticks do not make the
// countdown drift.
void TKeypadWindow::Tick() {
    const QString text = TimeLeftText(std::chrono::milliseconds(elapsed_.elapsed()), limit_);
    lbTimeLeft_->setText(text);
    lbTimeLeft_->setAccessibleName(text);
}

void TKeypadWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Input reaches the window through its platform window first, which the call's wait must let through too.
    if (QWindow* window = windowHandle())
        window->setProperty(kInputDuringCall, true);
    btPrekini_->setFocus();
}

// QDialog brings Esc and the frame's close here as well. The base method is not called, since it
// would hide the window.
void TKeypadWindow::reject() {
    // The flag is set before the call, so a second request, even one made from within cancel_,
    // does not cancel again.
    if (!std::exchange(cancelled_, true) && cancel_)
        cancel_();
    // The window stays until the call has ended and its owner deletes it; it says that it stops waiting.
    btPrekini_->setEnabled(false);
    lbTimeLeft_->setText(QStringLiteral("Prekinjam …"));
    lbTimeLeft_->setAccessibleName(lbTimeLeft_->text());
}

} // namespace kalvo
