// CertificateView, the "Podrobnosti potrdila" dialog: every field of one of the card's certificates, whether
// its issuer's CA is trusted here, and saving it to a file.
#pragma once

#include "certificate_details.h"
#include "issuer_check.h"

#include <QDialog>
#include <QString>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kalvo {

// One certificate as the view lists it.
struct ViewedCertificate {
    TokenVariant Variant = TokenVariant::Entry;
    std::string TokenLabel; // "HPC-Entry"
    int Number = 1;         // its place on the token, from 1
    CertificateDetails Details;
    truststore::IssuerTrust Trust = truststore::IssuerTrust::CannotTell;
    std::vector<std::string> StoresLacking;    // the labels of the user's stores without its issuer
    std::vector<std::string> StoresUnreadable; // the labels of the stores that could not be read
};

// The certificates of both tokens in the order the view lists them (Entry first, each token's in its own
// order), with the issuer check's answers given in that same order; a missing answer is CannotTell.
std::vector<ViewedCertificate> ListCertificates(const std::vector<TokenCertificates>& tokens,
                                                const std::vector<truststore::IssuerInStores>& issuers);

// "dd.mm.yyyy hh:mm" in the local time zone of a certificate time, which is UTC:
// 2026-01-31 23:30Z in CET -> "01.02.2026 00:30".
QString FormatCertificateTime(WallTime time);

// The file name offered when saving: the token's label and the certificate's number, "HPC-Entry-1.cer",
// as kalvo-cli certs --export names them.
QString SuggestedFileName(const ViewedCertificate& certificate);

class CertificateView : public QDialog {
    Q_OBJECT

public:
    // certificates must not be empty.
    explicit CertificateView(std::vector<ViewedCertificate> certificates, QWidget* parent = nullptr);

    // Shows the first certificate of that token; the first of all when the token has none.
    void SelectToken(TokenVariant variant);
    int CurrentIndex() const;

    // Where the save dialog opens; by default the user's documents folder.
    void SetSaveFolder(const QString& folder) { saveFolder_ = folder; }

private:
    void BuildForm();
    void ShowCertificate(int index);
    void SaveCertificate();
    // Writes the current certificate to file, asking first when it exists; false when nothing was written.
    bool ExportTo(const QString& file);

    std::vector<ViewedCertificate> certificates_;
    QString saveFolder_;

    // The controls, by their object names: cbCertificate, edSubject, edIssuer, edSerialNumber, edValidFrom,
    // edValidTo, edKeyUsage, edExtendedKeyUsage, edSha1, edSha256, edIssuerTrust, edStoresLacking,
    // edStoresUnreadable (shown only for a certificate with such stores), lbSaved, btSave, btClose.
    QComboBox* certificateBox_ = nullptr;
    QPlainTextEdit* subject_ = nullptr;
    QPlainTextEdit* issuer_ = nullptr;
    QLineEdit* serialNumber_ = nullptr;
    QLineEdit* validFrom_ = nullptr;
    QLineEdit* validTo_ = nullptr;
    QLineEdit* keyUsage_ = nullptr;
    QLineEdit* extendedKeyUsage_ = nullptr;
    QLineEdit* sha1_ = nullptr;
    QLineEdit* sha256_ = nullptr;
    QLineEdit* issuerTrust_ = nullptr;
    QLineEdit* storesLacking_ = nullptr;
    QLineEdit* storesUnreadable_ = nullptr;
    QLabel* storesUnreadableLabel_ = nullptr;
    QLabel* saved_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace kalvo
