// IssuerNotice: the issuer check of the card's certificates and the notice it raises.
#include "issuer_notice.h"

#include "main_window_ui.h"
#include "message_box.h"
#include "wait_cursor.h"

#include <QAccessible>
#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QStringList>
#include <algorithm>
#include <exception>

namespace kalvo {
namespace {

const QString kIssuerMissingStatus =
    QStringLiteral("Potrdilo izdajatelja kartice ni nameščeno – namestite ORVA certifikate.");

// The notice names this many stores; more are counted, so that a user with many profiles still reads the
// notice at a glance. Its tool tip lists them all.
constexpr std::size_t kNamedStores = 4;

QStringList Texts(const std::vector<std::string>& items) {
    QStringList texts;
    for (const std::string& item : items)
        texts << Text(item);
    return texts;
}

bool Lacks(const truststore::IssuerInStores& answer) {
    return answer.Trust == truststore::IssuerTrust::NotInstalled || !answer.Lacking.empty();
}

} // namespace

std::vector<std::string> StoresLackingAny(const std::vector<truststore::IssuerInStores>& answers) {
    // Each answer lists its stores in the stores' order, but only the ones it lacks: the order of all is
    // pieced together from the answers, taking each time the first store (as first seen) that no answer
    // lists after a store not taken yet. A handful of stores and certificates: no cleverer sort is needed.
    std::vector<std::string> left;
    for (const truststore::IssuerInStores& answer : answers)
        for (const std::string& label : answer.Lacking)
            if (std::find(left.begin(), left.end(), label) == left.end())
                left.push_back(label);
    const auto hasEarlierLeft = [&](const std::string& label) {
        return std::any_of(answers.begin(), answers.end(), [&](const truststore::IssuerInStores& answer) {
            const auto at = std::find(answer.Lacking.begin(), answer.Lacking.end(), label);
            return at != answer.Lacking.end() &&
                   std::any_of(answer.Lacking.begin(), at, [&](const std::string& earlier) {
                       return std::find(left.begin(), left.end(), earlier) != left.end();
                   });
        });
    };
    std::vector<std::string> stores;
    while (!left.empty()) {
        auto next = std::find_if_not(left.begin(), left.end(), hasEarlierLeft);
        if (next == left.end())
            next = left.begin(); // answers that disagree on the order: as first seen
        stores.push_back(std::move(*next));
        left.erase(next);
    }
    return stores;
}

QString LackingStoresLine(const std::vector<std::string>& stores) {
    if (stores.empty())
        return {};
    QStringList names = Texts(stores);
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

IssuerNotice::IssuerNotice(Widgets widgets, IssuerCheck check)
    : widgets_(widgets), check_(std::move(check)),
      text_(widgets.Notice->findChild<QLabel*>(QStringLiteral("lbIssuerNotice"))),
      noticeText_(text_->text()) {
    // The stores' labels hold profile names from the programs' files: shown as they are, never as markup.
    text_->setTextFormat(Qt::PlainText);
}

void IssuerNotice::Show(std::vector<TokenCertificates> certificates) {
    certificates_ = std::move(certificates);
    Check();
}

void IssuerNotice::Forget() {
    certificates_.clear();
    issuers_.clear();
    ShowState();
}

void IssuerNotice::CheckAgain() {
    if (!certificates_.empty())
        Check();
}

std::vector<ViewedCertificate> IssuerNotice::Viewed() const {
    return ListCertificates(certificates_, issuers_);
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
    issuers_.clear();
    if (check_ && !certificates.empty()) {
        const WaitCursor hourglass;
        try {
            issuers_ = check_(certificates);
        } catch (const std::exception&) {
            // A check that fails tells nothing: the answers stay "cannot tell", which shows no notice.
            issuers_.clear();
        }
    }
    issuers_.resize(certificates.size());
    ShowState();
}

// The notice and the status line while some store of the user lacks some certificate's issuer CA, the notice
// naming those stores' programs. An answer of "cannot tell" (no store could be read) says nothing about the
// CA, so it alone raises no notice.
void IssuerNotice::ShowState() {
    const bool missing = std::any_of(issuers_.begin(), issuers_.end(), Lacks);
    const std::vector<std::string> lacking = StoresLackingAny(issuers_);
    const QString line = LackingStoresLine(lacking);
    const QString text = line.isEmpty() ? noticeText_ : noticeText_ + QLatin1Char('\n') + line;
    if (text_->text() != text) {
        text_->setText(text);
        // Read out as shown; the names left out of the line are in the tool tip.
        text_->setAccessibleName(text);
    }
    // Set every time: the same line ("... in še 3") can stand for other stores after an install.
    text_->setToolTip(lacking.size() > kNamedStores ? QStringLiteral("Izdajatelj potrdil ni nameščen za:\n") +
                                                          Texts(lacking).join(QLatin1Char('\n'))
                                                    : QString());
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
    widgets_.Details->setEnabled(!issuers_.empty());
}

} // namespace kalvo
