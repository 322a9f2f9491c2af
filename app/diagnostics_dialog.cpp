// The window's diagnostics report and its dialog.
#include "diagnostics_dialog.h"

#include "card_controller.h"
#include "collect.h"
#include "kept_card.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

namespace kalvo {

// Fills the report section by section: program, PC/SC service, module, card, settings, reminder
// store. The two probes reach the session through asCall, while the card section combines what the
// view already holds with the ATR and card version taken from the session.
diagnostics::DiagnosticsReport CollectWindowDiagnostics(CardSession& session, const CardView& view,
                                                        const WindowDiagnosticsOptions& options) {
    using namespace diagnostics;
    DiagnosticsReport report;
    AddProgram(report, "Kalvo", options.ProgramVersion);
    // Adapts a probe's plain work function to a session call under the step's name; the card
    // context and token access that the call hands over are not needed and are ignored.
    const StepRunner asCall = [&session](const std::string& step, std::function<void()> work) {
        session.Call(step, [work = std::move(work)](TCardContext&, TokenAccess&) { work(); });
    };
    AddProbedPcsc(report, options.PCSCLibrary, asCall);
    AddProbedModule(report, options.ModulePath, asCall);
    CardFacts card;
    card.View = &view;
    // Without a reader name there is nothing to look up, so ATR and version keep their defaults. A
    // null service or reader leaves just the ATR unset; the version is still filled in.
    if (!view.Reader.empty()) {
        if (TPCSC* pcsc = session.PCSC())
            if (TPCSCReader* reader = pcsc->GetPCSCReader(view.Reader))
                card.Atr = reader->ATRasString();
        card.Version = session.Card().CardVersion;
    }
    // A card that did not answer gets a fixed reason in place of the view's status text; a present
    // card gets no reason at all.
    if (view.Absent)
        card.Reason = view.Unanswered ? "kartica ali gonilnik čitalnika ni odgovoril" : view.Status;
    AddCard(report, card);
    AddSettings(report, {{"Knjižnica PC/SC", options.PCSCLibrary},
                         {"Modul PKCS#11", options.ModulePath},
                         {"Lok OID izdajatelja", options.IssuerOidArc},
                         {"Videz", options.Style.toStdString()},
                         {"Omejitev klica kartice", std::to_string(session.CallLimit().count()) + " ms"}});
    AddReminder(report, reminder::DefaultStorePath());
    return report;
}

DiagnosticsDialog::DiagnosticsDialog(diagnostics::DiagnosticsReport report, QWidget* parent)
    : QDialog(parent), report_(std::move(report)), text_(new QPlainTextEdit(this)),
      mask_(new QCheckBox(QStringLiteral("Maskiraj osebne podatke"), this)),
      copy_(new QPushButton(QStringLiteral("Kopiraj"), this)),
      save_(new QPushButton(QStringLiteral("Shrani ..."), this)),
      close_(new QPushButton(QStringLiteral("Zapri"), this)) {
    setWindowTitle(QStringLiteral("Diagnostika"));
    setAccessibleName(QStringLiteral("Diagnostika"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text_->setAccessibleName(QStringLiteral("Diagnostično poročilo"));
    // Ticked before toggled is connected, so this does not render anything; the first rendering is
    // the ShowReport call at the end.
    mask_->setChecked(true);
    mask_->setAccessibleName(mask_->text());
    copy_->setAccessibleName(copy_->text());
    save_->setAccessibleName(QStringLiteral("Shrani"));
    close_->setAccessibleName(close_->text());
    close_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(mask_);
    buttons->addStretch(1);
    buttons->addWidget(copy_);
    buttons->addWidget(save_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_, 1);
    layout->addLayout(buttons);
    resize(760, 560);

    connect(mask_, &QCheckBox::toggled, this, [this] { ShowReport(); });
    connect(copy_, &QPushButton::clicked, this, [this] { Copy(); });
    connect(save_, &QPushButton::clicked, this, [this] { Save(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    // Set as a replaceable function so that Save can run without a real file dialog. A cancelled
    // dialog returns an empty string, which Save takes as "no file".
    AskFileName = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Shrani diagnostično poročilo"),
                                            QDir::home().filePath(QStringLiteral("kalvo-diagnostika.txt")),
                                            QStringLiteral("Besedilo (*.txt)"));
    };
    ShowReport();
}

// Read back from the widget, so copying and saving give exactly what is on screen, masked or not.
QString DiagnosticsDialog::ShownText() const {
    return text_->toPlainText();
}

bool DiagnosticsDialog::Masked() const {
    return mask_->isChecked();
}

// A changed state emits toggled, which renders the text again; setting the state it already has
// does nothing.
void DiagnosticsDialog::SetMasked(bool masked) {
    mask_->setChecked(masked);
}

// Renders anew from the kept report_ each time, so masking can be switched on and off without
// collecting again.
void DiagnosticsDialog::ShowReport() {
    text_->setPlainText(QString::fromStdString(diagnostics::ReportText(report_, mask_->isChecked())));
}

void DiagnosticsDialog::Copy() {
    QApplication::clipboard()->setText(ShownText());
}

bool DiagnosticsDialog::Save() {
    // An unset AskFileName counts as cancelled, since calling an empty std::function would throw.
    const QString file = AskFileName ? AskFileName() : QString();
    if (file.isEmpty())
        return false;
    QString error;
    if (SaveTo(file, &error))
        return true;
    // Both values go into one arg call, so a "%2" within the file name is not taken for the
    // error's placeholder.
    QMessageBox::warning(
        this, QStringLiteral("Diagnostika"),
        QStringLiteral("Poročila ni mogoče shraniti v %1: %2").arg(QDir::toNativeSeparators(file), error));
    return false;
}

bool DiagnosticsDialog::SaveTo(const QString& file, QString* error) const {
    QSaveFile out(file);
    const QByteArray bytes = ShownText().toUtf8();
    // The order matters: open, write, then commit, which puts the new file in place. A failure
    // before that leaves an existing file as it was. The count compared is of UTF-8 bytes, not
    // characters: "č" is one character but two bytes.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        if (error != nullptr)
            *error = out.errorString();
        return false;
    }
    return true;
}

} // namespace kalvo
