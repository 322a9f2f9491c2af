// IssuerNotice: the issuer check of the card's certificates and the notice it raises.
#include "issuer_notice.h"

#include "main_window_ui.h"
#include "wait_cursor.h"

#include <QAccessible>
#include <QAction>
#include <QFrame>
#include <QLabel>
#include <algorithm>
#include <exception>

namespace kalvo {
namespace {

const QString kIssuerMissingStatus =
    QStringLiteral("Potrdilo izdajatelja kartice ni nameščeno – namestite ORVA certifikate.");

} // namespace

IssuerNotice::IssuerNotice(Widgets widgets, IssuerCheck check)
    : widgets_(widgets), check_(std::move(check)) {}

void IssuerNotice::Show(std::vector<TokenCertificates> certificates) {
    certificates_ = std::move(certificates);
    Check();
}

void IssuerNotice::Forget() {
    certificates_.clear();
    issuerTrust_.clear();
    ShowState();
}

void IssuerNotice::CheckAgain() {
    if (!certificates_.empty())
        Check();
}

std::vector<ViewedCertificate> IssuerNotice::Viewed() const {
    return ListCertificates(certificates_, issuerTrust_);
}

bool IssuerNotice::HasCertificates(TokenVariant token) const {
    return std::any_of(certificates_.begin(), certificates_.end(), [token](const TokenCertificates& t) {
        return t.Variant == token && !t.Certificates.empty();
    });
}

void IssuerNotice::Check() {
    std::vector<TBytes> certificates;
    for (const TokenCertificates& token : certificates_)
        for (const CertificateDetails& certificate : token.Certificates)
            certificates.push_back(certificate.Der);
    issuerTrust_.clear();
    if (check_ && !certificates.empty()) {
        const WaitCursor hourglass;
        try {
            issuerTrust_ = check_(certificates);
        } catch (const std::exception&) {
            // A check that fails tells nothing: the answers stay "cannot tell", which shows no notice.
            issuerTrust_.clear();
        }
    }
    issuerTrust_.resize(certificates.size(), truststore::IssuerTrust::CannotTell);
    ShowState();
}

// The notice and the status line when some certificate's issuer CA is missing from the store. An answer of
// "cannot tell" (no store) says nothing about the CA, so it alone raises no notice.
void IssuerNotice::ShowState() {
    const bool missing = std::find(issuerTrust_.begin(), issuerTrust_.end(),
                                   truststore::IssuerTrust::NotInstalled) != issuerTrust_.end();
    const bool appears = missing && widgets_.Notice->isHidden();
    widgets_.Notice->setVisible(missing);
    if (appears) {
        // A screen reader announces it as it would a box, though nothing waits for it.
        QAccessibleEvent alert(widgets_.Notice, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
    if (missing) {
        issuerStatus_ = kIssuerMissingStatus;
        SetStatusText(widgets_.StatusLine, issuerStatus_);
    } else if (!issuerStatus_.isEmpty()) {
        // Only the notice's own line goes; a text the report or a card error set meanwhile stays.
        if (widgets_.StatusLine->text() == issuerStatus_)
            SetStatusText(widgets_.StatusLine, QString());
        issuerStatus_.clear();
    }
    widgets_.Details->setEnabled(!issuerTrust_.empty());
}

} // namespace kalvo
