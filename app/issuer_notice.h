// IssuerNotice: the certificates of the report shown, whether each one's issuer CA is installed here, and
// what the window shows of that: the notice above the memos, its status line and the details entries.
#pragma once

#include "certificate_details.h"
#include "certificate_view.h"
#include "issuer_check.h"

#include <QString>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QFrame;
class QLabel;

namespace kalvo {

// Whether the CA that issued each certificate is trusted here, and which of the user's stores lack it: one
// answer per DER certificate, in order (truststore::CheckIssuersInUserStores).
using IssuerCheck = std::function<std::vector<truststore::IssuerInStores>(const std::vector<TBytes>&)>;

// The stores that lack the issuer of any of the certificates, each once, in the stores' order.
std::vector<std::string> StoresLackingAny(const std::vector<truststore::IssuerInStores>& answers);

// The notice's line naming the programs that still lack the CA, the first few by name and the rest counted:
// "Izdajatelj potrdil ni nameščen za: Firefox (profil default-esr), Thunderbird (profil default)."
QString LackingStoresLine(const std::vector<std::string>& stores);

class IssuerNotice {
public:
    // The widgets it shows its state in; the window owns them.
    struct Widgets {
        QFrame* Notice = nullptr;     // pnIssuerNotice, holding the notice's text lbIssuerNotice
        QAction* Details = nullptr;   // the certificate details command, enabled while certificates are kept
        QLabel* StatusLine = nullptr; // the status bar's simple text
    };

    // An empty check answers "cannot tell" for all, and so never raises the notice.
    IssuerNotice(Widgets widgets, IssuerCheck check);

    // Keeps the certificates of the report just shown, asks the check about them and shows the answer.
    void Show(std::vector<TokenCertificates> certificates);
    // Forgets the certificates: the notice, its status line and the details go.
    void Forget();
    // Asks the check again about the kept certificates (after Mirtan ran), when there are any.
    void CheckAgain();

    // The kept certificates with their answers, as the details view lists them.
    std::vector<ViewedCertificate> Viewed() const;
    // True when that token has a kept certificate.
    bool HasCertificates(TokenVariant token) const;

private:
    void Check();
    void ShowState();

    Widgets widgets_;
    IssuerCheck check_;
    QLabel* text_ = nullptr;                          // lbIssuerNotice
    QString noticeText_;                              // its text as built, before the stores are named
    std::vector<TokenCertificates> certificates_;     // of the report shown; empty when none
    std::vector<truststore::IssuerInStores> issuers_; // one per certificate, Entry's first
    QString issuerStatus_;                            // the status text this notice set
};

} // namespace kalvo
