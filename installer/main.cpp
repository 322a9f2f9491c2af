// Mirtan: brings the user's trusted roots up to date with the card issuer's certificate list, in every store
// a program of the user reads; with a window, or with --batch as a command without one.
#include "batch_run.h"
#include "command_line.h"
#include "desktop_start.h"
#include "frm_orva_certificates.h"
#include "run_summary.h"
#include "user_stores.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTextStream>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The stores live as long as the program; the job opens them anew at every run.
struct Stores {
    std::vector<std::unique_ptr<truststore::TrustStore>> owned;
    QList<mirtan::JobStore> job;
};

Stores UserStores() {
    Stores stores;
    for (const truststore::UserStore& store : truststore::FindCurrentUserStores()) {
        stores.owned.push_back(truststore::MakeTrustStore(store));
        stores.job.append(mirtan::JobStore{QString::fromStdString(store.Label), stores.owned.back().get()});
    }
    return stores;
}

// --batch, and --help, which only prints.
bool NeedsNoWindow(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--batch") == 0 || std::strcmp(argv[i], "--help") == 0 ||
            std::strcmp(argv[i], "-h") == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    mirtan::UseNoThreadLocalRegexStack();
    // A run without a window must not need a display, so the kind of application is chosen before any is
    // made.
    const bool batch = NeedsNoWindow(argc, argv);
    const std::unique_ptr<QCoreApplication> application =
        batch
            ? std::make_unique<QCoreApplication>(argc, argv)
            : kalvo::MakeWindowApplication(argc, argv,
                                           "Mirtan ne more odpreti okna, ker ni grafičnega zaslona (X11 ali "
                                           "Wayland); brez zaslona ga zaženite z možnostjo --batch.");
    // Qt's own texts (the boxes' buttons, the log's menu) in Slovenian as the rest.
    kalvo::InstallQtTranslation(*application);

    mirtan::Options options;
    try {
        options = mirtan::ParseCommandLine(QCoreApplication::arguments().mid(1),
                                           QProcessEnvironment::systemEnvironment(),
                                           QUrl(QStringLiteral(MIRTAN_LIST_URL)));
    } catch (const mirtan::UsageError& e) {
        QTextStream(stderr) << "Mirtan: " << QString::fromUtf8(e.what()) << '\n';
        if (!batch) {
            QMessageBox::critical(nullptr, QStringLiteral("Mirtan"),
                                  QStringLiteral("Mirtan se ne more zagnati, ker je nastavitev napačna:\n%1")
                                      .arg(QString::fromUtf8(e.what())));
        }
        return mirtan::kExitUsage;
    }
    if (options.help) {
        QTextStream(stdout) << mirtan::UsageText();
        return 0;
    }

    mirtan::JobSettings settings;
    settings.listUrl = options.listUrl;
    settings.extraCaCertificates = options.extraCaCertificates;
    // Kalvo starts the installer in its own folder; the files go to whatever folder that is.
    settings.folder = QDir::currentPath();
    Stores stores = UserStores();

    if (batch) {
        QTextStream out(stdout);
        return mirtan::RunWithoutWindow(std::move(settings), stores.job, out);
    }
    mirtan::TfrmORVACertificates frmORVACertificates(std::move(settings), stores.job);
    frmORVACertificates.show();
    return QApplication::exec();
}
