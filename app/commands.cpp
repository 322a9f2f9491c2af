// The main window's commands: certificate details, Mirtan, the manual and the About box.
#include "commands.h"

#include "about_box.h"
#include "card_session.h"
#include "launch.h"
#include "message_box.h"

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPoint>
#include <memory>

namespace kalvo {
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
