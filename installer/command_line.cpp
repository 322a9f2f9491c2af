// Mirtan's command line and the environment settings it falls back on.
#include "command_line.h"

#include "shown_text.h"

#include <QFile>

namespace mirtan {
namespace {

// Turns the arguments and environment into one Options value, or throws a UsageError whose text
// names the setting at fault. ParseCommandLine first collects raw texts in a single pass, then
// fills gaps from the environment, and only then checks the values through ListUrl and
// ReadCertificateFile. An unknown option is therefore reported before a bad address or an
// unreadable file.
const QString kListUrlOption = QStringLiteral("--list-url");
const QString kExtraCaOption = QStringLiteral("--extra-ca");

// The list decides which roots the user's programs trust, so it comes only over TLS, from a named host.
QUrl ListUrl(const QString& text, const QString& origin) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty()) {
        throw UsageError(QStringLiteral("%1: \"%2\" is not an https address (https://HOST/PATH)")
                             .arg(origin, EscapeListText(text.left(200))));
    }
    return url;
}

} // namespace

QList<QSslCertificate> ReadCertificateFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw UsageError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    }
    const QByteArray data = file.readAll();
    // The PEM marker anywhere in the data selects the format, so text before the first block does
    // no harm. Without it the bytes are read as DER, and the other format is not tried afterwards.
    const bool pem = data.contains("-----BEGIN CERTIFICATE-----");
    QList<QSslCertificate> certificates = QSslCertificate::fromData(data, pem ? QSsl::Pem : QSsl::Der);
    // Null certificates go first, so that the emptiness test below also catches a file in which
    // nothing usable was parsed.
    certificates.removeIf([](const QSslCertificate& c) { return c.isNull(); });
    if (certificates.isEmpty()) {
        throw UsageError(QStringLiteral("%1 holds no certificate (PEM or DER)").arg(path));
    }
    return certificates;
}

Options ParseCommandLine(const QStringList& arguments, const QProcessEnvironment& environment,
                         const QUrl& builtInListUrl) {
    Options options;
    QString listUrl;
    QString extraCa;
    // The origins follow the source of each value, so an error names the option or the variable
    // that the user has to correct.
    QString listOrigin = kListUrlOption;
    QString caOrigin = kExtraCaOption;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == u"--batch") {
            options.batch = true;
        } else if (argument == u"--help" || argument == u"-h") {
            options.help = true;
        } else if (argument == kListUrlOption || argument == kExtraCaOption) {
            // The value is the next argument whatever it looks like, and ++i keeps the loop from
            // reading it as an option. With {"--list-url"} alone, i + 1 is 1 and equals the size,
            // so it throws. A repeated option overwrites the earlier value.
            if (i + 1 >= arguments.size()) {
                throw UsageError(QStringLiteral("%1 needs a value").arg(argument));
            }
            (argument == kListUrlOption ? listUrl : extraCa) = arguments[++i];
        } else if (argument.startsWith(kListUrlOption + u'=')) {
            // Cuts the name and the first '=' only: the name has 10 characters, so mid(11) keeps
            // any further '=' of the address.
            listUrl = argument.mid(kListUrlOption.size() + 1);
        } else if (argument.startsWith(kExtraCaOption + u'=')) {
            extraCa = argument.mid(kExtraCaOption.size() + 1);
        } else {
            throw UsageError(
                QStringLiteral("unknown option \"%1\" (see --help)").arg(EscapeListText(argument.left(200))));
        }
    }
    // An empty value on the command line, as in "--list-url=", also counts as unset and falls
    // through to the environment.
    if (listUrl.isEmpty()) {
        listUrl = environment.value(QStringLiteral("MIRTAN_LIST_URL"));
        listOrigin = QStringLiteral("MIRTAN_LIST_URL");
    }
    if (extraCa.isEmpty()) {
        extraCa = environment.value(QStringLiteral("MIRTAN_EXTRA_CA"));
        caOrigin = QStringLiteral("MIRTAN_EXTRA_CA");
    }
    options.listUrl = listUrl.isEmpty() ? builtInListUrl : ListUrl(listUrl, listOrigin);
    if (!extraCa.isEmpty()) {
        try {
            options.extraCaCertificates = ReadCertificateFile(extraCa);
        } catch (const UsageError& e) {
            // ReadCertificateFile knows only the path, so the option or variable is put in front
            // here; what() holds UTF-8, hence fromUtf8.
            throw UsageError(QStringLiteral("%1: %2").arg(caOrigin, QString::fromUtf8(e.what())));
        }
    }
    return options;
}

QString UsageText() {
    return QStringLiteral(
        "Usage: Mirtan [--batch] [--list-url URL] [--extra-ca FILE]\n"
        "Brings the user's trusted CA certificates up to date with the card issuer's list.\n"
        "\n"
        "  --batch           no window: the log and a summary go to standard output; exit status 0 when\n"
        "                    every listed CA is installed or was already present, 1 when some entry was\n"
        "                    refused or failed or a store was skipped, 2 when the list could not be\n"
        "                    fetched or read, 3 when the user declined a new root that Windows asked\n"
        "                    about, 64 for a wrong option or setting\n"
        "  --list-url URL    the list's https address (else MIRTAN_LIST_URL, else the built-in one)\n"
        "  --extra-ca FILE   PEM or DER certificates trusted for the downloads beside the system's roots\n"
        "                    (else MIRTAN_EXTRA_CA)\n"
        "  -h, --help        this text\n");
}

} // namespace mirtan
