// The window's diagnostics report ("Pomoč → Diagnostika"): the report of kalvo_diagnostics gathered through
// the window's own card session, shown masked or not, copied to the clipboard or saved to a text file.
#pragma once

#include "diagnostics_report.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace kalvo {

class CardSession;
struct CardView;

// What the window's report says of its settings and where it finds the service and the module.
struct WindowDiagnosticsOptions {
    std::string ProgramVersion;
    std::string PCSCLibrary;
    std::string ModulePath;
    std::string IssuerOidArc;
    QString Style; // the window style in use
};

// The report of the window: the PC/SC service and the module looked at as calls of the session (one call at a
// time, under its bound, so never beside a card call), the card as the view shows it.
diagnostics::DiagnosticsReport CollectWindowDiagnostics(CardSession& session, const CardView& view,
                                                        const WindowDiagnosticsOptions& options);

class DiagnosticsDialog : public QDialog {
    Q_OBJECT

public:
    explicit DiagnosticsDialog(diagnostics::DiagnosticsReport report, QWidget* parent = nullptr);

    // The text shown: masked while "Maskiraj osebne podatke" is ticked (at the start).
    QString ShownText() const;
    bool Masked() const;
    void SetMasked(bool masked);

    // "Kopiraj": the text shown to the clipboard.
    void Copy();
    // "Shrani ...": asks for a file (AskFileName; by default a save dialog) and writes the text shown to it;
    // false when cancelled or not written (a box says why).
    bool Save();
    // Writes the text shown (UTF-8) to file through a temporary file and a rename; false when it fails.
    bool SaveTo(const QString& file, QString* error = nullptr) const;

    // How "Shrani ..." asks for the file name: "" cancels. Tests set their own.
    std::function<QString()> AskFileName;

private:
    void ShowReport();

    diagnostics::DiagnosticsReport report_;
    QPlainTextEdit* text_;
    QCheckBox* mask_;
    QPushButton* copy_;
    QPushButton* save_;
    QPushButton* close_;
};

} // namespace kalvo
