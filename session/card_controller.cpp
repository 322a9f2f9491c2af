// CardController: the card flow of the window and of kalvo-cli.
#include "card_controller.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

namespace kalvo {
namespace {

// One line per warning: the certificate it concerns, then the warning's own text, then when the certificate
// ends ("HPC-Entry, Ana Novak:" + "   POZOR : NAROČITE NOVO KARTICO!" + " Velja do 12.02.2027 (dni do
// izteka: 5)."); a warning about no certificate (the middleware) is its text alone.
std::vector<std::string> WarningLines(const CertificateReport& report) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < report.Warnings.size(); ++i) {
        const std::string certificate =
            i < report.WarningCertificates.size() ? report.WarningCertificates[i] : std::string();
        std::string line = certificate.empty() ? report.Warnings[i] : certificate + ':' + report.Warnings[i];
        // After the warning's own text, the day it ends and the days left, so that the box says how urgent.
        if (i < report.WarningExpiries.size())
            if (const auto& expiry = report.WarningExpiries[i])
                line += expiry->Expired ? " Veljalo je do " + DayMonthYear(expiry->NotAfter) + "."
                                        : " Velja do " + DayMonthYear(expiry->NotAfter) +
                                              " (dni do izteka: " + std::to_string(expiry->Days) + ").";
        lines.push_back(std::move(line));
    }
    return lines;
}

bool Lacks(const truststore::IssuerInStores& answer) {
    return answer.Trust == truststore::IssuerTrust::NotInstalled || !answer.Lacking.empty();
}

std::string PinStep(const PinOperationInfo& info, const std::string& module) {
    return "running \"" + std::string(info.Name) + "\" through the module \"" + module + "\"";
}

} // namespace

int FirstSecretOf(const PinOperationInfo& info) {
    switch (info.Operation) {
    case PinOperation::VerifyPin:
    case PinOperation::ChangePin:
        return PinIndex;
    case PinOperation::UnblockPin:
        return PukIndex;
    case PinOperation::VerifySpin:
    case PinOperation::ChangeSpin:
        return SpinIndex;
    case PinOperation::ActivateSpin:
        return TpinIndex;
    }
    return PinIndex;
}

std::string LastTryQuestion(int secret) {
    switch (secret) {
    case PukIndex:
        return "Za PUK vam je ostal le še en poizkus. Če zdaj vnesete napačen PUK, se PUK zaklene za vedno "
               "in "
               "PIN-a ne bo več mogoče odkleniti; potrebovali boste novo kartico. Želite nadaljevati?";
    case SpinIndex:
        return "Za podpisni PIN (SPIN) vam je ostal le še en poizkus. Če zdaj vnesete napačen SPIN, se SPIN "
               "zaklene za vedno in s kartico ne boste mogli več podpisovati; potrebovali boste novo "
               "kartico. "
               "Želite nadaljevati?";
    case TpinIndex:
        return "Za transportni PIN (TPIN) vam je ostal le še en poizkus. Če zdaj vnesete napačen TPIN, se "
               "TPIN "
               "zaklene za vedno in podpisnega PIN-a ne bo več mogoče aktivirati; potrebovali boste novo "
               "kartico. Želite nadaljevati?";
    default:
        return "Za PIN vam je ostal le še en poizkus. Če zdaj vnesete napačen PIN, se PIN zaklene; odklenete "
               "ga "
               "lahko s kodo PUK. Želite nadaljevati?";
    }
}

KeypadGuidance KeypadGuidanceOf(const PinOperationInfo& info) {
    KeypadGuidance guidance;
    guidance.Operation = &info;
    const std::string user(info.Qualified ? "SPIN" : "PIN");
    const std::string officer(info.Qualified ? "TPIN" : "PUK");
    switch (info.Calls) {
    case PinCalls::LoginUser:
        guidance.Instruction = "Na tipkovnici čitalnika vnesite " + user + " in ga potrdite.";
        guidance.Steps = {user};
        break;
    case PinCalls::SetPin:
        guidance.Instruction =
            "Na tipkovnici čitalnika vnesite najprej trenutni " + user + ", nato novega dvakrat.";
        guidance.Steps = {"trenutni " + user, "novi " + user, "novi " + user + " še enkrat"};
        break;
    case PinCalls::LoginSoInitPin:
        guidance.Instruction =
            "Na tipkovnici čitalnika vnesite najprej " + officer + ", nato novi " + user + " dvakrat.";
        guidance.Steps = {officer, "novi " + user, "novi " + user + " še enkrat"};
        break;
    }
    return guidance;
}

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

std::string ServiceProblemText(PcscService service, const std::string& library) {
    switch (service) {
    case PcscService::Running:
        break;
    case PcscService::NotRunning:
#ifdef _WIN32
        return "Storitev Pametna kartica (SCardSvr) ne teče, zato Kalvo ne vidi čitalnikov. Zaženite jo v "
               "oknu "
               "Storitve ali pokličite skrbnika; kartica bo prikazana sama, ko bo storitev tekla.";
#else
        return "Storitev za pametne kartice (pcscd) ne teče, zato Kalvo ne vidi čitalnikov. Zaženite jo (na "
               "primer z ukazom »sudo systemctl start pcscd«) ali pokličite skrbnika; kartica bo prikazana "
               "sama, "
               "ko bo storitev tekla.";
#endif
    case PcscService::NoLibrary:
        return "Knjižnice za pametne kartice (" + library +
               ") ni mogoče naložiti, zato Kalvo ne vidi čitalnikov. Namestite storitev za pametne kartice "
               "(paket pcscd) ali pokličite skrbnika, nato Kalvo zaženite znova.";
    }
    return {};
}

bool CardView::HasCertificates(TokenVariant token) const {
    return std::any_of(Certificates.begin(), Certificates.end(), [token](const TokenCertificates& t) {
        return t.Variant == token && !t.Certificates.empty();
    });
}

CardController::CardController(CardSession& session, ControllerOptions options, CardFlowUi& ui)
    : session_(session), options_(std::move(options)), ui_(ui) {
    view_.Status = std::string(kInsertCard);
}

SessionEvents CardController::Events() {
    SessionEvents events;
    events.ReaderRemoved = [this](TPCSC&, const std::string& r) { ReaderRemoved(r); };
    events.CardInserted = [this](TPCSC&, const std::string& r, const TBytes&) { CardInserted(r); };
    events.CardRemoved = [this](TPCSC& s, const std::string& r) { CardRemoved(s, r); };
    events.CardError = [this](TPCSC&, const std::string& r) { CardError(r); };
    events.BusyChanged = [this](bool busy) { BusyChanged(busy); };
    events.ServiceChanged = [this](PcscService service) { ServiceChanged(service); };
    return events;
}

void CardController::ServiceChanged(PcscService service) {
    const TPCSC* pcsc = session_.PCSC();
    const std::string text = ServiceProblemText(service, pcsc != nullptr ? pcsc->PCSCRaw().LibraryName()
                                                                         : std::string(kDefaultPCSCLibrary));
    if (view_.ServiceProblem == text)
        return;
    // Said where a card is asked for: the status line while no card is shown; a card shown keeps its line.
    if (view_.Absent && (view_.Status == kInsertCard || view_.Status == view_.ServiceProblem))
        SetStatus(text.empty() ? std::string(kInsertCard) : text);
    view_.ServiceProblem = text;
    Publish();
}

std::string CardController::ReportStep(const std::string& module) {
    return "reading the certificates through the module \"" + module + "\"";
}

void CardController::Publish() {
    if (!closing_)
        ui_.ShowView(view_);
}

void CardController::SetStatus(std::string text) {
    view_.Status = std::move(text);
}

void CardController::BusyChanged(bool busy) {
    if (view_.Busy == busy)
        return;
    view_.Busy = busy;
    Publish();
}

// ---- Card events ----

void CardController::CardInserted(const std::string& readerName) {
    // One card at a time: while a card is shown, a card put into another reader adds nothing; it is read
    // once the shown one leaves.
    const std::string& current = session_.Card().CurrentReaderName;
    if (!current.empty() && current != readerName)
        return;
    ReadCard(readerName);
}

bool CardController::ReadCard(const std::string& first) {
    std::string readerName = first;
    bool read = false;
    ++reading_;
    struct Unwind {
        int& n;
        ~Unwind() { --n; }
    } unwind{reading_};
    for (;;) {
        ReportBoxes boxes;
        if (!ReportCard(readerName, boxes))
            return read;
        read = true;
        // The boxes come last, over a view that shows all of the card.
        if (!closing_ && !boxes.Empty())
            ui_.ShowBoxes(boxes);
        // Card events ran while the boxes were open. When they took this card away (its removal, delivered
        // inside the box, emptied the view), the card in a reader now is read afresh, so the view shows the
        // card that is there, or nothing of a card.
        if (closing_ || readerName.empty() || session_.PCSC() == nullptr ||
            session_.Card().CurrentReaderName == readerName)
            return read;
        readerName = session_.ReaderWithCard();
        if (readerName.empty())
            return read;
    }
}

bool CardController::ReadAgain() {
    const std::string reader = session_.Card().CurrentReaderName;
    if (reader.empty())
        return false;
    return ReadCard(reader);
}

bool CardController::ReportCard(const std::string& readerName, ReportBoxes& boxes) {
    lastAbandoned_.reset();
    if (!readerName.empty()) {
        TPCSC* pcsc = session_.PCSC();
        TPCSCReader* reader = pcsc != nullptr ? pcsc->GetPCSCReader(readerName) : nullptr;
        if (reader == nullptr || !session_.Card().RecognizeCard(readerName, reader->ATRasString()))
            return false;
    }
    CardView fresh;
    fresh.Reader = readerName;
    fresh.Absent = false;
    fresh.Status = view_.Status;
    fresh.Busy = view_.Busy;
    fresh.ServiceProblem = view_.ServiceProblem;
    view_ = std::move(fresh);
    try {
        Report(readerName, boxes);
    } catch (const CardCallAbandoned& e) {
        // Cancelled: the front end closes (or a stop was asked for), and shows nothing more.
        lastAbandoned_ = e;
        if (e.TimedOut()) {
            CardUnanswered(e);
            boxes.Unanswered = true;
        }
    } catch (const std::exception& e) {
        boxes.Error = e.what();
    }
    return true;
}

// The report, then the PIN states, then the certificates for the details and the issuer check; the boxes of
// the report are left to the caller, which shows them once all of this is shown.
void CardController::Report(const std::string& readerName, ReportBoxes& boxes) {
    Publish();
    const bool reportRead = options_.Scope.Report && options_.ReadReport;
    if (reportRead) {
        // The report's status texts reach the view while its call runs, through posted calls that a waiting
        // loop runs; once the call has ended, however it ended, they change nothing any more (an abandoned
        // call may still send some).
        const std::uint64_t number = ++*reportNumber_;
        struct Relay {
            std::mutex mutex;
            PostToSessionThread post; // cleared when the call ends
        };
        const auto relay = std::make_shared<Relay>();
        relay->post = session_.Poster();
        ReportObserver observer;
        observer.StatusChanged = [this, number, relay, counter = std::weak_ptr<std::uint64_t>(reportNumber_)](
                                     const std::string& text) {
            const std::lock_guard lock(relay->mutex);
            if (!relay->post)
                return;
            relay->post([this, number, counter, text] {
                const auto live = counter.lock();
                if (!live || *live != number)
                    return;
                SetStatus(text);
                Publish();
            });
        };
        CardReaders readers;
        readers.Current = readerName;
        readers.Listed = session_.ReaderNames();
        readers.WithCard = session_.ReadersWithCard();
        struct Retire {
            std::shared_ptr<std::uint64_t>& n;
            const std::shared_ptr<Relay>& relay;
            ~Retire() {
                ++*n;
                const std::lock_guard lock(relay->mutex);
                relay->post = nullptr;
            }
        } retire{reportNumber_, relay};
        const CertificateReport report =
            session_.Call(ReportStep(options_.ModulePath),
                          [read = options_.ReadReport, module = options_.ModulePath,
                           arc = options_.IssuerOidArc, now = options_.Now(), observer = std::move(observer),
                           readers = std::move(readers)](TCardContext&, TokenAccess& tokens) {
                              tokens.EntrySlot = -1;
                              tokens.QualifiedSlot = -1;
                              return read(tokens, module, now, arc, observer, readers);
                          });
        if (!report.StatusTexts.empty())
            SetStatus(report.StatusTexts.back());
        view_.Report = report;
        Publish();
        boxes.Warnings = WarningLines(report);
        if (report.Error) {
            boxes.Error = *report.Error;
            return;
        }
        if (!report.RefreshPinStatus)
            return;
    }
    if (options_.Scope.PinStates && !readerName.empty())
        RefreshPinStatus();
    if (options_.Scope.Certificates && reportRead && options_.ReadCertificates)
        ReadReportedCertificates();
}

// Read once more after the report, which keeps only texts: the details and the issuer check need the
// certificates themselves. The tokens are the ones the report found, through its own storage.
void CardController::ReadReportedCertificates() {
    view_.Certificates.clear();
    view_.Issuers.clear();
    const TokenAccess& tokens = session_.Tokens();
    if (tokens.EntrySlot < 0 && tokens.QualifiedSlot < 0)
        return;
    try {
        view_.Certificates = session_.Call(
            ReportStep(options_.ModulePath),
            [read = options_.ReadCertificates](TCardContext&, TokenAccess& access) { return read(access); });
    } catch (const CardCallAbandoned&) {
        throw;
    } catch (const std::exception& e) {
        // The report is shown already; only the details and the check are missing, so no box.
        SetStatus(std::string(kCertificatesUnreadText) + e.what());
        Publish();
        return;
    }
    if (options_.CardRead)
        options_.CardRead(view_);
    CheckIssuers();
}

void CardController::CheckIssuersAgain() {
    if (!view_.Certificates.empty())
        CheckIssuers();
}

// An answer of "cannot tell" (no store could be read) says nothing about the CA, so it alone raises no
// notice.
void CardController::CheckIssuers() {
    std::vector<TBytes> certificates;
    for (const TokenCertificates& token : view_.Certificates)
        for (const CertificateDetails& certificate : token.Certificates)
            certificates.push_back(certificate.Der);
    view_.Issuers.clear();
    if (options_.CheckIssuers && !certificates.empty()) {
        ui_.SlowWork(true);
        try {
            view_.Issuers = options_.CheckIssuers(certificates);
        } catch (const std::exception&) {
            // A check that fails tells nothing: the answers stay "cannot tell".
            view_.Issuers.clear();
        }
        ui_.SlowWork(false);
    }
    view_.Issuers.resize(certificates.size());
    view_.StoresLacking = StoresLackingAny(view_.Issuers);
    const bool missing = std::any_of(view_.Issuers.begin(), view_.Issuers.end(), Lacks);
    if (missing)
        SetStatus(std::string(kIssuerMissingStatus));
    else if (view_.IssuerMissing && view_.Status == kIssuerMissingStatus)
        SetStatus({}); // only the notice's own line goes; a text the report or a card error set stays
    view_.IssuerMissing = missing;
    Publish();
}

std::optional<TPinStates> CardController::RefreshPinStatus() {
    std::optional<TPinStates> states = session_.ReadPinStates();
    if (!states)
        return states;
    for (std::size_t secret = 0; secret < view_.PinLines.size(); ++secret)
        if (const auto& lines = states->Lines[secret])
            view_.PinLines[secret] = lines;
    view_.Allowed = session_.Card().Allowed();
    Publish();
    return states;
}

void CardController::Forget(bool absent) {
    ++*reportNumber_;
    const bool busy = view_.Busy;
    std::string status = view_.Status;
    if (view_.IssuerMissing && status == kIssuerMissingStatus)
        status.clear();
    std::string service = std::move(view_.ServiceProblem);
    view_ = CardView{};
    view_.Busy = busy;
    view_.Absent = absent;
    view_.ServiceProblem = std::move(service);
    view_.Status = !absent                        ? status
                   : view_.ServiceProblem.empty() ? std::string(kInsertCard)
                                                  : view_.ServiceProblem;
}

void CardController::CardUnanswered(const CardCallAbandoned& abandoned) {
    lastAbandoned_ = abandoned;
    // As with no card: the card is to be put in again.
    Forget(true);
    view_.Unanswered = true;
    Publish();
}

void CardController::CardRemoved(TPCSC& sender, const std::string& readerName) {
    if (sender.GetPCSCReader(readerName) == nullptr)
        return;
    ForgetCard(readerName);
}

void CardController::ForgetCard(const std::string& readerName) {
    if (!session_.Card().ResetCardState(readerName))
        return;
    Forget(true);
    Publish();
    // Another card that is in a reader now is shown in its place; inside a reading's boxes, the reading
    // does that once they are closed.
    if (reading_ == 0 && !closing_)
        if (const std::string next = session_.ReaderWithCard(); !next.empty())
            ReadCard(next);
}

void CardController::ReaderRemoved(const std::string& readerName) {
    // A reader unplugged with the card shown, or the service gone with its readers: the card is gone.
    if (session_.Card().CurrentReaderName == readerName)
        ForgetCard(readerName);
}

void CardController::CardError(const std::string& readerName) {
    SetStatus(std::string(kCardErrorText) + readerName);
    Publish();
}

// ---- PIN operations ----

PinOutcome CardController::RunPinOperation(PinOperation operation) {
    PinOutcome outcome;
    const PinOperationInfo& info = PinOperationOf(operation);
    // Card events run while the dialog is open: a card swapped meanwhile gets a new report, and the PIN typed
    // for the old card must not go to it.
    std::string askedForSerial = ReportedSerialNumber(session_.Tokens(), operation);
    const int secret = FirstSecretOf(info);
    std::optional<int> tries;
    if (const auto& lines = view_.PinLines[static_cast<std::size_t>(secret)])
        tries = TriesLeft(*lines);
    // The try that locks a secret, for the PUK, the SPIN and the TPIN for good, is asked about once.
    if (tries == 1 && !ui_.ConfirmLastTry(info, LastTryQuestion(secret))) {
        outcome.Aborted = true;
        return outcome;
    }
    // A reader with a keypad takes the secrets itself, so that none passes through this computer: no dialog,
    // the guidance instead while the call waits for the reader.
    const bool keypad = !options_.IgnoreKeypad && TakesPinsOnKeypad(session_.Tokens(), operation);
    const std::string askedReader = session_.Card().CurrentReaderName;
    PinAnswer answer;
    if (!keypad) {
        answer = ui_.AskPins(info, tries);
        if (answer.Abort || closing_) {
            outcome.Aborted = true;
            return outcome;
        }
    }
    // The card was taken out while its PINs were asked for (and none is shown now): said as such, not as a
    // card that was swapped, and nothing is sent.
    if (!askedReader.empty() && session_.Card().CurrentReaderName.empty()) {
        outcome.Text = std::string(kCardPulledText);
        ui_.ShowPinMessage(outcome.Text, false);
        return outcome;
    }
    try {
        PinOperationResult result;
        if (keypad) {
            KeypadGuidance guidance = KeypadGuidanceOf(info);
            guidance.TriesLeft = tries;
            guidance.Limit = options_.KeypadLimit;
            ui_.GuideKeypad(guidance);
            keypadCalling_ = true;
            keypadCancelled_ = false;
            struct EndGuidance {
                CardFlowUi& ui;
                bool& calling;
                ~EndGuidance() {
                    calling = false;
                    ui.EndKeypad();
                }
            } endGuidance{ui_, keypadCalling_};
            result = session_.CallWithin(
                options_.KeypadLimit, PinStep(info, options_.ModulePath),
                [operation, serial = std::move(askedForSerial)](TCardContext&, TokenAccess& tokens) {
                    return kalvo::RunKeypadPinOperation(tokens, operation, serial);
                });
        } else {
            // The call owns the PINs and the serial number: an abandoned call goes on after this frame is
            // gone.
            result = session_.Call(PinStep(info, options_.ModulePath),
                                   [operation, entry = std::move(answer.Entry),
                                    serial = std::move(askedForSerial)](TCardContext&, TokenAccess& tokens) {
                                       return kalvo::RunPinOperation(tokens, operation, entry, serial);
                                   });
        }
        outcome.Result = result;
        if (result.Error) {
            outcome.Text = PinResultText(result, std::nullopt);
            ui_.ShowPinMessage(outcome.Text, true);
            return outcome;
        }
        // Read before the message, so that it gives the tries the card has now, and the view shows them
        // behind it.
        std::optional<int> triesLeft;
        if (result.RefreshPinStatus) {
            const std::optional<TPinStates> states = RefreshPinStatus();
            outcome.States = states;
            if (states && result.Failure)
                if (const auto& lines = states->Lines[static_cast<std::size_t>(result.Failure->Secret)])
                    triesLeft = TriesLeft(*lines);
        }
        if (result.Message) {
            outcome.Text = PinResultText(result, triesLeft);
            ui_.ShowPinMessage(outcome.Text, false);
        }
    } catch (const CardCallAbandoned& e) {
        outcome.Abandoned = e;
        if (e.TimedOut()) {
            CardUnanswered(e);
            if (!closing_) {
                ReportBoxes boxes;
                boxes.Unanswered = true;
                ui_.ShowBoxes(boxes);
            }
        } else if (keypad && std::exchange(keypadCancelled_, false) && !closing_) {
            KeypadCancelled(info, outcome);
        }
    }
    return outcome;
}

void CardController::CancelKeypad() {
    if (!keypadCalling_)
        return;
    keypadCancelled_ = true;
    session_.CancelCall();
}

// "Prekini" ended the wait, not the reader: the abandoned call still waits in the middleware for the keypad,
// with the card's token access, which went with it. The card is read afresh once the reader lets go (its own
// time-out or cancel key), under the keypad's limit, so that the window shows it and its buttons work.
void CardController::KeypadCancelled(const PinOperationInfo& info, PinOutcome& outcome) {
    outcome.Text = std::string(info.Cancelled) + ' ' + std::string(kKeypadStillWaitingText);
    ui_.ShowPinMessage(outcome.Text, false);
    if (closing_)
        return;
    struct Limit {
        CardSession& session;
        std::chrono::milliseconds usual;
        ~Limit() { session.SetCallLimit(usual); }
    } usualLimit{session_, session_.CallLimit()};
    session_.SetCallLimit(options_.KeypadLimit);
    // The abandoned call took the card's records with it too: the reader is the view's.
    if (const std::string reader = view_.Reader; !reader.empty())
        ReadCard(reader);
}

} // namespace kalvo
