// The certificate job, step for step: list download and parse, store lookup, download and import.
#include "certificate_job.h"

#include "certificate_file.h"
#include "fingerprint.h"
#include "shown_text.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QStorageInfo>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <memory>

namespace mirtan {
namespace {

// A list of more entries than kMaxListEntries.
class TooLongError : public JobError {
public:
    using JobError::JobError;
};

constexpr int kTimeoutMs = 60'000;
const QString kUserAgent = QStringLiteral("ORVA-IPWorks HTTP/S");

// A member's text: strings without their quotation marks, anything else as its JSON text.
QString MemberText(const QJsonValue& value) {
    if (value.isString()) {
        return value.toString();
    }
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// Reads the member when the entry has it; otherwise the text keeps the previous entry's value.
void ReadMember(const QJsonValue& entry, const QString& name, QString& text) {
    if (entry.isObject()) {
        const QJsonObject object = entry.toObject();
        const auto it = object.constFind(name);
        if (it != object.constEnd()) {
            text = MemberText(*it);
        }
    }
}

// The files land in the folder Kalvo runs from, beside its libraries and the shell's start files of a
// home folder: only names that can be nothing but a certificate file are written there.
bool IsCertificateFileName(const QString& name) {
    constexpr qsizetype kMaxLength = 100;
    const auto isAsciiAlnum = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    };
    if (name.size() > kMaxLength || name.isEmpty() || !isAsciiAlnum(name.front())) {
        return false;
    }
    if (!std::all_of(name.begin(), name.end(),
                     [&](QChar c) { return isAsciiAlnum(c) || c == u'.' || c == u'_' || c == u'-'; })) {
        return false;
    }
    const QString extension = name.right(4).toLower();
    // The first character is no dot, so a name ending in an extension is longer than the extension.
    if (extension != u".cer" && extension != u".crt" && extension != u".der" && extension != u".pem") {
        return false;
    }
    // Windows opens a device for these, whatever the extension.
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\.|$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    return !device.match(name).hasMatch();
}

// A write that failed, said of the disk rather than of the download: what it was, where, and how much room
// that disk has left.
[[noreturn]] void ThrowDiskError(const QString& path, const QString& error) {
    const QFileInfo target(path);
    const QStorageInfo disk(target.absolutePath());
    const QString where = disk.isValid() ? disk.rootPath() : target.absolutePath();
    QString message = QStringLiteral("cannot write %1 in %2: %3 (the disk %4 at %5 has %6 bytes free)")
                          .arg(target.fileName(), target.absolutePath(), error,
                               QString::fromLocal8Bit(disk.device()), where)
                          .arg(disk.bytesAvailable());
    if (target.exists()) {
        message += QStringLiteral("; the earlier %1 is kept").arg(target.fileName());
    }
    throw DiskError(message, where);
}

QString DurationText(std::chrono::milliseconds limit) {
    return limit.count() % 1000 == 0 ? QStringLiteral("%1 s").arg(limit.count() / 1000)
                                     : QStringLiteral("%1 ms").arg(limit.count());
}

} // namespace

void UseNoThreadLocalRegexStack() {
#ifdef __MINGW32__
    // Read once, at the first match; the parent's setting does not count here.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif
}

QString FormatEntryLine(qsizetype number, const QString& cn, const QString& url, const QString& fingerprint) {
    // Escaped before padding, so that the columns line up with what is shown.
    return QString::number(number).rightJustified(3, u' ') + QStringLiteral(". CN:") +
           EscapeListText(cn).leftJustified(25, u' ') + QStringLiteral(" URL:") +
           EscapeListText(url).leftJustified(50, u' ') + QStringLiteral(" Fingerprint:") +
           EscapeListText(fingerprint).leftJustified(40, u' ');
}

QString LocalFileName(const QString& url) {
    // Cut from the address as written: QUrl would decode escapes of letters and digits ("%41" -> "A")
    // and encode blanks, giving a name the address does not show.
    QString text = url;
    for (const char16_t end : {u'#', u'?'}) {
        const qsizetype at = text.indexOf(QChar(end));
        if (at >= 0) {
            text.truncate(at);
        }
    }
    const qsizetype scheme = text.indexOf(u"://");
    const bool hasPath = text.indexOf(u'/', scheme >= 0 ? scheme + 3 : 0) >= 0;
    const QString name = hasPath ? text.mid(text.lastIndexOf(u'/') + 1) : QString();
    if (!IsCertificateFileName(name)) {
        throw RefusedError(QStringLiteral("refused the file name \"%1\" of %2").arg(name, url),
                           Problem::FileName);
    }
    return name;
}

CertificateJob::CertificateJob(JobSettings settings, TrustStore& store, QObject* parent)
    : CertificateJob(std::move(settings), QList<JobStore>{JobStore{QString(), &store}}, parent) {}

CertificateJob::CertificateJob(JobSettings settings, QList<JobStore> stores, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), stores_(std::move(stores)) {}

CertificateJob::~CertificateJob() = default;

void CertificateJob::AddLine(const QString& line) {
    // The list's texts reach the log in entry lines and in messages; none may start a line of its own.
    const QString shown = EscapeListText(line);
    log_.append(shown);
    emit LineAdded(shown);
}

void CertificateJob::AddStoreError(const JobStore& store, const std::exception& error) {
    const QString message = QString::fromUtf8(error.what());
    AddLine(QStringLiteral("Izjema : ") +
            (stores_.size() > 1 ? store.name + QStringLiteral(": ") : QString()) + message);
}

void CertificateJob::Cancel() {
    cancelled_ = true;
    // The reply lives in the job's thread; the local loop of Fetch runs this call there.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (reply_) {
                reply_->abort();
            }
        },
        Qt::QueuedConnection);
}

void CertificateJob::Fetch(const QUrl& url, const QString& path, qint64 maxBytes,
                           std::chrono::milliseconds timeLimit) {
    if (cancelled_) {
        throw JobError(QStringLiteral("cancelled"));
    }
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"https" && scheme != u"http")) {
        throw RefusedError(QStringLiteral("not an HTTP or HTTPS address: \"%1\"").arg(url.toString()),
                           Problem::Address);
    }
    // The body goes to a temporary file beside the target, renamed into place only when complete,
    // so that an interrupted download never leaves a file that a later run would import.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        ThrowDiskError(path, file.errorString());
    }

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);
    // Redirects are followed anywhere except from HTTPS down to plain HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kTimeoutMs);
    if (!settings_.extraCaCertificates.isEmpty()) {
        // Adding only the extra CA would turn the system roots off.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslConfiguration::systemCaCertificates());
        tls.addCaCertificates(settings_.extraCaCertificates);
        request.setSslConfiguration(tls);
    }

    QNetworkReply* reply = network_->get(request);
    reply_ = reply;
    bool writeFailed = false;
    // Counted as the body arrives (after any decompression), since a server may announce no length,
    // or a false one, and then send without end.
    qint64 received = 0;
    bool tooLarge = false;
    // The transfer time-out only fires when nothing arrives for a while; a byte now and then would keep
    // a download going for ever, so the whole transfer, redirects and TLS included, has its own limit.
    bool tooSlow = false;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, reply, [&] {
        tooSlow = true;
        reply->abort();
    });
    limit.start(timeLimit);
    const auto drain = [&] {
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        if (received > maxBytes) {
            tooLarge = true;
            reply->abort();
            return;
        }
        if (!writeFailed && file.write(chunk) != chunk.size()) {
            writeFailed = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > maxBytes &&
            !reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
            tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, reply, drain);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) {
        loop.exec();
    }
    limit.stop();
    reply_.clear();
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    if (!reply->isFinished()) {
        // The thread is quitting: its loops end before the reply does.
        disconnect(reply, nullptr, nullptr, nullptr);
        reply->abort();
        throw JobError(QStringLiteral("cancelled"));
    }
    const QString name = QFileInfo(path).fileName();
    if (tooSlow) {
        throw JobError(QStringLiteral("the download of %1 took longer than %2 and was stopped")
                           .arg(name, DurationText(timeLimit)),
                       Problem::TooSlow);
    }
    if (tooLarge) {
        throw JobError(QStringLiteral("the download of %1 is larger than %2 bytes and was stopped")
                           .arg(name)
                           .arg(maxBytes),
                       Problem::TooLarge);
    }
    if (writeFailed) {
        ThrowDiskError(path, file.errorString());
    }
    if (reply->error() != QNetworkReply::NoError) {
        throw JobError(reply->errorString(), Problem::Download);
    }
    drain();
    if (tooLarge) {
        throw JobError(QStringLiteral("the download of %1 is larger than %2 bytes and was stopped")
                           .arg(name)
                           .arg(maxBytes),
                       Problem::TooLarge);
    }
    // The last part of the body still sits in the file's buffer: a full disk refuses it only when it is
    // written out, and commit() would then rename the short file over the earlier one all the same.
    if (writeFailed || !file.flush()) {
        const QString error = file.errorString();
        file.cancelWriting();
        ThrowDiskError(path, error);
    }
    if (!file.commit()) {
        ThrowDiskError(path, file.errorString());
    }
}

void CertificateJob::LoadList(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw JobError(
            QStringLiteral("cannot read %1: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw JobError(QStringLiteral("%1: %2 at offset %3")
                           .arg(QFileInfo(path).fileName(), error.errorString())
                           .arg(error.offset));
    }
    if (!document.isArray()) {
        throw JobError(
            QStringLiteral("%1: the certificate list is not a JSON array").arg(QFileInfo(path).fileName()));
    }
    if (document.array().size() > kMaxListEntries) {
        throw TooLongError(
            QStringLiteral("%1: the certificate list has %2 entries, more than the %3 it may have")
                .arg(QFileInfo(path).fileName())
                .arg(document.array().size())
                .arg(kMaxListEntries));
    }
    entries_ = document.array();
}

void CertificateJob::OpenStores() {
    for (qsizetype i = 0; i < stores_.size(); ++i) {
        const JobStore& store = stores_[i];
        try {
            store.store->Open();
            open_.append(i);
            summary_.stores[i].opened = true;
        } catch (const std::exception& e) {
            // One locked or broken store keeps none of the others from being brought up to date.
            summary_.stores[i].error = QString::fromUtf8(e.what());
            if (openError_.isEmpty()) {
                openError_ = summary_.stores[i].error;
            }
            if (stores_.size() > 1) {
                AddLine(QStringLiteral("Izjema : %1: %2 (this store is skipped)")
                            .arg(store.name, summary_.stores[i].error));
            } else {
                AddStoreError(store, e);
            }
        }
    }
}

void CertificateJob::RunEntry(qsizetype index, const QString& cn, const QString& url,
                              const QString& fingerprint) {
    AddLine(FormatEntryLine(index + 1, cn, url, fingerprint));
    const std::optional<QByteArray> sha1 = ParseFingerprint(fingerprint);
    if (!sha1) {
        throw RefusedError(
            QStringLiteral("the list's fingerprint \"%1\" is not a SHA-1 fingerprint").arg(fingerprint),
            Problem::Fingerprint);
    }
    if (open_.isEmpty()) {
        throw JobError(stores_.size() == 1 && !openError_.isEmpty()
                           ? openError_
                           : QStringLiteral("no certificate store could be opened"),
                       Problem::NoStore);
    }
    // Each store on its own: a CA that one program's store holds may still be missing in another's.
    QList<qsizetype> missing;
    for (const qsizetype i : std::as_const(open_)) {
        if (!stores_[i].store->Contains(StoreBytes(*sha1))) {
            missing.append(i);
        }
    }
    if (missing.isEmpty()) {
        AddLine(QStringLiteral("Nameščeno"));
        ++summary_.present;
        return;
    }
    const QString path = QDir(settings_.folder).filePath(LocalFileName(url));
    const bool download = !QFileInfo::exists(path);
    if (download) {
        AddLine(QStringLiteral("Prenašam... "));
        Fetch(QUrl(url), path, kMaxCertificateBytes, settings_.certificateTimeLimit);
    }
    AddLine(QStringLiteral("Nameščam..."));
    QByteArray der;
    try {
        der = ReadListedCertificate(path, *sha1);
    } catch (const JobError&) {
        // A refused download would otherwise be taken up again by every later run. A file that
        // was there before is not this program's to delete.
        if (download) {
            QFile::remove(path);
        }
        throw;
    }
    bool failed = false;
    bool declined = false;
    for (const qsizetype i : std::as_const(missing)) {
        try {
            stores_[i].store->Import(StoreBytes(der));
            ++summary_.stores[i].installed;
        } catch (const truststore::ImportDeclined&) {
            // The user's answer to the system's question, not a fault: said as such, asked again next run.
            AddLine((stores_.size() > 1 ? stores_[i].name + QStringLiteral(": ") : QString()) +
                    QStringLiteral("Zavrnjeno : namestitve korenskega certifikata niste potrdili."));
            declined = true;
        } catch (const std::exception& e) {
            AddStoreError(stores_[i], e);
            failed = true;
        }
    }
    ++(failed ? summary_.failed : declined ? summary_.declined : summary_.installed);
    if (failed) {
        summary_.problems.append(EntryProblem{index + 1, cn, false, Problem::Store});
    }
}

void CertificateJob::Run() {
    log_.clear();
    emit LogCleared();
    // Each run starts without a list, so that a failed download never replays an earlier run's list.
    entries_ = QJsonArray();
    summary_ = RunSummary{};
    for (const JobStore& store : stores_) {
        summary_.stores.append(StoreOutcome{store.name, false, QString(), 0});
    }
    open_.clear();
    openError_.clear();
    QNetworkAccessManager network;
    network_ = &network;
    const QDir folder(settings_.folder);

    AddLine(QStringLiteral("Preverjam seznam certifikatov..."));
    try {
        const QString listPath = folder.filePath(QString::fromUtf16(kListFileName));
        Fetch(settings_.listUrl, listPath, kMaxListBytes, settings_.listTimeLimit);
        summary_.list = ListState::Invalid;
        LoadList(listPath);
        summary_.list = ListState::Loaded;
        OpenStores();
    } catch (const std::exception& e) {
        if (const auto* disk = dynamic_cast<const DiskError*>(&e)) {
            summary_.list = ListState::NotSaved;
            summary_.disk = disk->Disk();
        } else if (dynamic_cast<const TooLongError*>(&e) != nullptr) {
            summary_.list = ListState::TooLong;
        }
        summary_.listError = QString::fromUtf8(e.what());
        AddLine(QStringLiteral("Izjema : ") + summary_.listError);
    }
    summary_.entries = entries_.size();

    // The three texts live across entries: a member an entry lacks keeps the previous entry's value.
    QString cn;
    QString url;
    QString fingerprint;
    for (qsizetype i = 0; i < entries_.size() && !cancelled_; ++i) {
        emit EntryStarted(i + 1, entries_.size());
        try {
            const QJsonValue entry = entries_.at(i);
            ReadMember(entry, QStringLiteral("CN"), cn);
            ReadMember(entry, QStringLiteral("URL"), url);
            ReadMember(entry, QStringLiteral("fingerprint"), fingerprint);
            RunEntry(i, cn, url, fingerprint);
        } catch (const RefusedError& e) {
            ++summary_.refused;
            summary_.problems.append(EntryProblem{i + 1, cn, true, e.Kind()});
            AddLine(QStringLiteral("Izjema : ") + QString::fromUtf8(e.what()));
        } catch (const std::exception& e) {
            ++summary_.failed;
            const auto* job = dynamic_cast<const JobError*>(&e);
            summary_.problems.append(
                EntryProblem{i + 1, cn, false, job != nullptr ? job->Kind() : Problem::Other});
            AddLine(QStringLiteral("Izjema : ") + QString::fromUtf8(e.what()));
        }
    }
    summary_.cancelled = cancelled_;
    network_ = nullptr;
    emit Finished();
}

} // namespace mirtan
