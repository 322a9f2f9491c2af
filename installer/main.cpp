// Mirtan: brings the user's trusted roots up to date with the card issuer's certificate list.
#include "frm_orva_certificates.h"
#include "user_trust_store.h"

#include <QApplication>
#include <QDir>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const std::unique_ptr<truststore::TrustStore> store = truststore::MakeUserTrustStore();
    mirtan::JobSettings settings;
    settings.listUrl = QUrl(QStringLiteral(MIRTAN_LIST_URL));
    // Kalvo starts the installer in its own folder; the files go to whatever folder that is.
    settings.folder = QDir::currentPath();
    mirtan::TfrmORVACertificates frmORVACertificates(std::move(settings), *store);
    frmORVACertificates.show();
    return QApplication::exec();
}
