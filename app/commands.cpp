// The main window's commands: PIN operations, certificate details, Mirtan, the manual and the About box.
#include "commands.h"

#include "about_box.h"
#include "card_session.h"
#include "launch.h"
#include "message_box.h"
#include "pin_dialog.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPoint>
#include <memory>

namespace kalvo {
namespace {

static_assert(static_cast<int>(PinSecret::Pin) == PinIndex && static_cast<int>(PinSecret::Puk) == PukIndex &&
                  static_cast<int>(PinSecret::Spin) == SpinIndex &&
                  static_cast<int>(PinSecret::Tpin) == TpinIndex,
              "a failure's secret indexes the card's PIN records");

// The PINs of a closed dialog as the operation takes them; none when it was cancelled.
std::optional<PinEntry> AskPins(QWidget* parent, int akcija) {
    // A fresh dialog for every operation, freed when it ends, so that nothing typed outlives the operation.
    TfrPIN frPIN(parent);
    frPIN.SetAkcijaPIN(akcija);
    if (frPIN.exec() != QDialog::Accepted)
        return std::nullopt;
    return frPIN.TakePins();
}

} // namespace

void RunPinCommand(QWidget* parent, CardSession& session, PinOperation operation,
                   const PinStatusRefresh& refresh) {
    const PinOperationInfo& info = PinOperationOf(operation);
    // Card events run while the dialog is open: a card swapped meanwhile gets a new report, and the PIN typed
    // for the old card must not go to it.
    std::string askedForSerial = ReportedSerialNumber(session.Tokens(), operation);
    std::optional<PinEntry> entry = AskPins(parent, info.Action->AkcijaPIN);
    // The call owns the PINs and the serial number: it runs on the call worker, and an abandoned call goes
    // on after this frame is gone. CardCallAbandoned goes to the window, which says what happened.
    const PinOperationResult result =
        session.Call([operation, entry = std::move(entry),
                      serial = std::move(askedForSerial)](TCardContext&, TokenAccess& tokens) {
            return RunPinOperation(tokens, operation, entry, serial);
        });
    if (result.Error) {
        ShowError(parent, Text(PinResultText(result, std::nullopt)));
        return;
    }
    // Read before the box, so that it gives the tries the card has now, and the window shows them behind it.
    std::optional<int> triesLeft;
    if (result.RefreshPinStatus && refresh) {
        const std::optional<TPinStates> states = refresh();
        if (states && result.Failure)
            if (const auto& lines = states->Lines[static_cast<std::size_t>(result.Failure->Secret)])
                triesLeft = TriesLeft(*lines);
    }
    if (result.Message)
        ShowMessage(parent, Text(PinResultText(result, triesLeft)));
}

void ShowCertificateDetails(QWidget* parent, std::vector<ViewedCertificate> certificates,
                            std::optional<TokenVariant> token) {
    if (certificates.empty())
        return;
    CertificateView view(std::move(certificates), parent);
    if (token)
        view.SelectToken(*token);
    view.exec();
}

bool MemoMenuAsksForDetails(QPlainTextEdit* memo, const QPoint& position, bool detailsEnabled) {
    const std::unique_ptr<QMenu> menu(memo->createStandardContextMenu());
    menu->setObjectName(QStringLiteral("MemoMenu"));
    menu->addSeparator();
    QAction* details = menu->addAction(QStringLiteral("Podrobnosti potrdila ..."));
    details->setObjectName(QStringLiteral("PodrobnostiPotrdilaMemo"));
    details->setEnabled(detailsEnabled);
    // A scroll area's menu position is in its viewport.
    return menu->exec(memo->viewport()->mapToGlobal(position)) == details;
}

void InstallCertificates(QWidget* parent, CardSession& session, const QString& program,
                         const std::function<void()>& ended) {
    // Card events wait in the queue while the installer runs and are handled in order afterwards.
    const CardSession::EventPause pause(session);
    LaunchMirtan(parent, program);
    if (ended)
        ended();
}

void ShowManual(QWidget* parent) {
    OpenManual(parent);
}

void ShowAbout(QWidget* parent, TAboutBox* aboutBox) {
    if (aboutBox == nullptr) {
        // Without the box of the start, one of its own, freed when it is closed.
        aboutBox = new TAboutBox(parent);
        aboutBox->setAttribute(Qt::WA_DeleteOnClose);
    }
    aboutBox->ShowModeless();
}

} // namespace kalvo
