// CertificateView: the fields of the chosen certificate as read-only, selectable text, and saving it as DER
// or PEM through a save dialog that never replaces a file unasked.
#include "certificate_view.h"

#include "escape_text.h"
#include "message_box.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <optional>

namespace kalvo {
namespace {

const QString kDerFilter = QStringLiteral("Potrdilo DER (*.cer)");
const QString kPemFilter = QStringLiteral("Potrdilo PEM (*.pem)");
// Shown for a certificate without key usage or extended key usage: the extension is not there.
const QString kNotGiven = QStringLiteral("(ni navedena)");
// Shown when every program's store holds the issuer ("Programi brez izdajatelja: (noben)"), and when no store
// was unreadable ("Neberljive shrambe: (nobena)").
const QString kNoProgram = QStringLiteral("(noben)");
const QString kNoStore = QStringLiteral("(nobena)");

QString Joined(const std::vector<std::string>& items, const QString& none = kNotGiven) {
    if (items.empty())
        return none;
    QStringList texts;
    for (const std::string& item : items)
        texts << Text(item);
    return texts.join(QStringLiteral(", "));
}

// "CN = Ana Novak", one attribute a line, in the certificate's order; a value's own line breaks escaped.
QString NameLines(const std::vector<NameAttribute>& name) {
    QStringList lines;
    for (const NameAttribute& attribute : name)
        lines << Text(attribute.ShortName) + QStringLiteral(" = ") + Text(EscapeShownText(attribute.Value));
    return lines.join(QLatin1Char('\n'));
}

QString CommonName(const std::vector<NameAttribute>& name) {
    const auto cn = std::find_if(name.begin(), name.end(),
                                 [](const NameAttribute& attribute) { return attribute.ShortName == "CN"; });
    if (cn != name.end())
        return Text(EscapeShownText(cn->Value));
    return name.empty() ? QStringLiteral("(brez imena)") : Text(EscapeShownText(name.back().Value));
}

// The file name as the file system takes it: the local 8-bit encoding on POSIX, UTF-16 on Windows.
std::filesystem::path FileSystemPath(const QString& file) {
#ifdef _WIN32
    return std::filesystem::path(file.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(file).toStdString());
#endif
}

QLineEdit* MakeField(QWidget* parent, const char* name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    // Read-only but focusable, so the text can be selected and copied with the keyboard too.
    field->setReadOnly(true);
    return field;
}

QPlainTextEdit* MakeNameField(QWidget* parent, const char* name) {
    auto* field = new QPlainTextEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setReadOnly(true);
    field->setTabChangesFocus(true);
    field->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    field->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Room for five attributes; longer names scroll.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 5 + 12);
    return field;
}

} // namespace

std::vector<ViewedCertificate> ListCertificates(const std::vector<TokenCertificates>& tokens,
                                                const std::vector<truststore::IssuerInStores>& issuers) {
    std::vector<ViewedCertificate> list;
    for (const TokenCertificates& token : tokens) {
        int number = 0;
        for (const CertificateDetails& details : token.Certificates) {
            ViewedCertificate item;
            item.Variant = token.Variant;
            item.TokenLabel = token.Label;
            item.Number = ++number;
            item.Details = details;
            if (list.size() < issuers.size()) {
                const truststore::IssuerInStores& issuer = issuers[list.size()];
                item.Trust = issuer.Trust;
                item.StoresLacking = issuer.Lacking;
                item.StoresUnreadable = issuer.Unreadable;
            }
            list.push_back(std::move(item));
        }
    }
    return list;
}

QString FormatCertificateTime(WallTime time) {
    return QDateTime::fromSecsSinceEpoch(time.time_since_epoch().count(), Qt::UTC)
        .toLocalTime()
        .toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

QString SuggestedFileName(const ViewedCertificate& certificate) {
    return Text(certificate.TokenLabel) + QLatin1Char('-') + QString::number(certificate.Number) +
           QStringLiteral(".cer");
}

CertificateView::CertificateView(std::vector<ViewedCertificate> certificates, QWidget* parent)
    : QDialog(parent), certificates_(std::move(certificates)),
      saveFolder_(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)) {
    BuildForm();
    ShowCertificate(0);
}

void CertificateView::BuildForm() {
    setObjectName(QStringLiteral("CertificateView"));
    setWindowTitle(QStringLiteral("Podrobnosti potrdila"));
    setAccessibleName(windowTitle());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    int row = 0;
    // Each label is its field's buddy, so its mnemonic reaches the field; the field is named as the label
    // reads, for a screen reader.
    const auto addRow = [this, grid, &row](const QString& caption, QWidget* field) -> QLabel* {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        QString name = caption;
        name.remove(QLatin1Char('&'));
        name.chop(1); // the colon
        field->setAccessibleName(name);
        const bool tall = qobject_cast<QPlainTextEdit*>(field) != nullptr;
        grid->addWidget(label, row, 0,
                        tall ? Qt::AlignTop | Qt::AlignLeft : Qt::AlignVCenter | Qt::AlignLeft);
        grid->addWidget(field, row, 1);
        ++row;
        return label;
    };

    certificateBox_ = new QComboBox(this);
    certificateBox_->setObjectName(QStringLiteral("cbCertificate"));
    for (const ViewedCertificate& certificate : certificates_)
        certificateBox_->addItem(Text(certificate.TokenLabel) + QLatin1Char(' ') +
                                 QString::number(certificate.Number) + QStringLiteral(": ") +
                                 CommonName(certificate.Details.Subject));
    certificateBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    subject_ = MakeNameField(this, "edSubject");
    issuer_ = MakeNameField(this, "edIssuer");
    serialNumber_ = MakeField(this, "edSerialNumber");
    validFrom_ = MakeField(this, "edValidFrom");
    validTo_ = MakeField(this, "edValidTo");
    keyUsage_ = MakeField(this, "edKeyUsage");
    extendedKeyUsage_ = MakeField(this, "edExtendedKeyUsage");
    sha1_ = MakeField(this, "edSha1");
    sha256_ = MakeField(this, "edSha256");
    issuerTrust_ = MakeField(this, "edIssuerTrust");
    storesLacking_ = MakeField(this, "edStoresLacking");
    storesUnreadable_ = MakeField(this, "edStoresUnreadable");
    // Hexadecimal is read and compared digit by digit: a fixed-pitch font keeps the columns.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (QLineEdit* hex : {serialNumber_, sha1_, sha256_})
        hex->setFont(fixed);
    sha256_->setMinimumWidth(QFontMetrics(fixed).horizontalAdvance(QString(64, QLatin1Char('0'))) + 24);

    addRow(QStringLiteral("&Potrdilo:"), certificateBox_);
    addRow(QStringLiteral("I&metnik:"), subject_);
    addRow(QStringLiteral("&Izdajatelj:"), issuer_);
    addRow(QStringLiteral("Serijska šte&vilka:"), serialNumber_);
    addRow(QStringLiteral("Veljavno &od:"), validFrom_);
    addRow(QStringLiteral("Veljavno &do:"), validTo_);
    addRow(QStringLiteral("&Uporaba ključa:"), keyUsage_);
    addRow(QStringLiteral("&Razširjena uporaba ključa:"), extendedKeyUsage_);
    addRow(QStringLiteral("Prstni odtis SHA-&1:"), sha1_);
    addRow(QStringLiteral("Prstni odtis SHA-&256:"), sha256_);
    addRow(QStringLiteral("Izdajatelj v &tem računalniku:"), issuerTrust_);
    addRow(QStringLiteral("Programi &brez izdajatelja:"), storesLacking_);
    storesUnreadableLabel_ = addRow(QStringLiteral("&Neberljive shrambe:"), storesUnreadable_);
    certificateBox_->setAccessibleDescription(
        QStringLiteral("Izberite potrdilo, katerega podrobnosti želite videti"));
    issuerTrust_->setAccessibleDescription(
        QStringLiteral("Ali je potrdilo izdajatelja nameščeno med zaupanja vredna potrdila"));
    storesLacking_->setAccessibleDescription(
        QStringLiteral("Shrambe potrdil vaših programov, v katerih potrdila izdajatelja še ni"));
    storesUnreadable_->setAccessibleDescription(
        QStringLiteral("Shrambe potrdil, ki jih ni bilo mogoče prebrati, ker so zaklenjene ali poškodovane"));

    saved_ = new QLabel(this);
    saved_->setObjectName(QStringLiteral("lbSaved"));
    saved_->setAccessibleName(QStringLiteral("Shranjevanje"));
    saved_->setWordWrap(true);
    saved_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    save_ = new QPushButton(QStringLiteral("&Shrani potrdilo ..."), this);
    save_->setObjectName(QStringLiteral("btSave"));
    save_->setAccessibleName(QStringLiteral("Shrani potrdilo"));
    save_->setAccessibleDescription(QStringLiteral("Shrani izbrano potrdilo v datoteko DER ali PEM"));
    save_->setAutoDefault(false);
    close_ = new QPushButton(QStringLiteral("&Zapri"), this);
    close_->setObjectName(QStringLiteral("btClose"));
    close_->setAccessibleName(QStringLiteral("Zapri"));
    close_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(saved_, 1);
    buttons->addWidget(save_);
    buttons->addWidget(close_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    setTabOrder(certificateBox_, subject_);
    setTabOrder(subject_, issuer_);
    setTabOrder(issuer_, serialNumber_);
    setTabOrder(serialNumber_, validFrom_);
    setTabOrder(validFrom_, validTo_);
    setTabOrder(validTo_, keyUsage_);
    setTabOrder(keyUsage_, extendedKeyUsage_);
    setTabOrder(extendedKeyUsage_, sha1_);
    setTabOrder(sha1_, sha256_);
    setTabOrder(sha256_, issuerTrust_);
    setTabOrder(issuerTrust_, storesLacking_);
    setTabOrder(storesLacking_, storesUnreadable_);
    setTabOrder(storesUnreadable_, save_);
    setTabOrder(save_, close_);

    connect(certificateBox_, &QComboBox::currentIndexChanged, this, &CertificateView::ShowCertificate);
    connect(save_, &QPushButton::clicked, this, &CertificateView::SaveCertificate);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    // A single certificate needs no choice, but the box still names it.
    certificateBox_->setEnabled(certificates_.size() > 1);
}

void CertificateView::SelectToken(TokenVariant variant) {
    const auto first = std::find_if(certificates_.begin(), certificates_.end(),
                                    [variant](const ViewedCertificate& c) { return c.Variant == variant; });
    certificateBox_->setCurrentIndex(
        first == certificates_.end() ? 0 : static_cast<int>(std::distance(certificates_.begin(), first)));
}

int CertificateView::CurrentIndex() const {
    return certificateBox_->currentIndex();
}

void CertificateView::ShowCertificate(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= certificates_.size())
        return;
    const ViewedCertificate& certificate = certificates_[static_cast<std::size_t>(index)];
    const CertificateDetails& details = certificate.Details;
    subject_->setPlainText(NameLines(details.Subject));
    issuer_->setPlainText(NameLines(details.Issuer));
    serialNumber_->setText(Text(details.SerialNumber));
    validFrom_->setText(FormatCertificateTime(details.NotBefore));
    validTo_->setText(FormatCertificateTime(details.NotAfter));
    keyUsage_->setText(Joined(details.KeyUsage));
    extendedKeyUsage_->setText(Joined(details.ExtendedKeyUsage));
    sha1_->setText(Text(details.Sha1));
    sha256_->setText(Text(details.Sha256));
    issuerTrust_->setText(Text(truststore::IssuerTrustText(certificate.Trust)));
    // Without an answer about any store there is nothing to name either way.
    storesLacking_->setText(certificate.Trust == truststore::IssuerTrust::CannotTell &&
                                    certificate.StoresLacking.empty()
                                ? QStringLiteral("–")
                                : Joined(certificate.StoresLacking, kNoProgram));
    storesLacking_->setToolTip(certificate.StoresLacking.empty() ? QString()
                                                                 : Joined(certificate.StoresLacking));
    // Rare (a store locked or damaged), so the row is there only when it says something.
    storesUnreadable_->setText(Joined(certificate.StoresUnreadable, kNoStore));
    storesUnreadable_->setVisible(!certificate.StoresUnreadable.empty());
    storesUnreadableLabel_->setVisible(!certificate.StoresUnreadable.empty());
    // Long values open at their beginning, not where the last one was scrolled to.
    for (QLineEdit* field : findChildren<QLineEdit*>())
        field->setCursorPosition(0);
    saved_->clear();
}

void CertificateView::SaveCertificate() {
    const int index = CurrentIndex();
    if (index < 0)
        return;
    const ViewedCertificate& certificate = certificates_[static_cast<std::size_t>(index)];
    QFileDialog dialog(this, QStringLiteral("Shrani potrdilo"), saveFolder_);
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({kDerFilter, kPemFilter});
    // Replacing is asked below in the program's own words, the same with the platform's dialog and Qt's.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.selectFile(SuggestedFileName(certificate));
    // Back to the dialog after a refused name or a file the user keeps, until one is written or the
    // dialog is cancelled.
    while (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        QString file = dialog.selectedFiles().constFirst();
        // A name typed without an extension gets the one of the chosen kind (added here rather than as the
        // dialog's default suffix, which would stay that of the first kind after the user switches).
        if (QFileInfo(file).suffix().isEmpty())
            file +=
                dialog.selectedNameFilter() == kPemFilter ? QStringLiteral(".pem") : QStringLiteral(".cer");
        saveFolder_ = QFileInfo(file).absolutePath();
        if (ExportTo(file))
            return;
        dialog.setDirectory(saveFolder_);
        dialog.selectFile(QFileInfo(file).fileName());
    }
}

bool CertificateView::ExportTo(const QString& file) {
    const ViewedCertificate& certificate = certificates_[static_cast<std::size_t>(CurrentIndex())];
    const std::filesystem::path path = FileSystemPath(file);
    bool overwrite = false;
    // A name the export refuses anyway is not worth a question first.
    if (ExportFormatOf(path) && QFileInfo::exists(file)) {
        if (!AskQuestion(this, "ReplaceBox",
                         QStringLiteral("Datoteka »%1« že obstaja. Jo želite zamenjati?")
                             .arg(QDir::toNativeSeparators(file)),
                         QStringLiteral("Zamenjaj"), QStringLiteral("Ne zamenjaj")))
            return false;
        overwrite = true;
    }
    std::optional<QString> error;
    try {
        ExportCertificate(certificate.Details.Der, path, overwrite);
    } catch (const std::exception& e) {
        error = Text(e.what());
    }
    if (error) {
        ShowError(this, *error);
        return false;
    }
    saved_->setText(QStringLiteral("Potrdilo je shranjeno v %1.").arg(QDir::toNativeSeparators(file)));
    saved_->setAccessibleName(saved_->text());
    return true;
}

} // namespace kalvo
