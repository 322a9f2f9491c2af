// CardController: what happens with a card, for every front end: insertion, recognition, the report, the PIN
// records, the certificates, the issuer check, the PIN operations, removal and the card that does not
// answer. It publishes one view of the card, which the window draws and kalvo-cli prints.
#pragma once

#include "card_session.h"
#include "certificate_details.h"
#include "certificate_report.h"
#include "issuer_check.h"
#include "pin_operations.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo {

// Whether the CA that issued each certificate is trusted here, and which of the user's stores lack it: one
// answer per DER certificate, in order (truststore::CheckIssuersInUserStores).
using IssuerCheck = std::function<std::vector<truststore::IssuerInStores>(const std::vector<TBytes>&)>;

// The controller reads no certificate itself: the report of the card's tokens (BuildCertificateReport) and
// the certificates for the details and the issuer check (ReadTokenCertificates) both parse X.509, so a front
// end passes the readers of what it shows, which run on the call's worker. A program whose commands show
// neither (kalvo-cli readers, status, watch) then links no X.509 reader.
using ReportReader = std::function<CertificateReport(TokenAccess&, const std::string& modulePath,
                                                     WallTime now, std::string_view issuerOidArc,
                                                     const ReportObserver&, const CardReaders&)>;
using CertificateReader = std::function<std::vector<TokenCertificates>(TokenAccess&)>;

// The stores that lack the issuer of any of the certificates, each once, in the stores' order.
std::vector<std::string> StoresLackingAny(const std::vector<truststore::IssuerInStores>& answers);

inline constexpr std::string_view kCardErrorText = "Napaka na kartici v čitalniku ";
inline constexpr std::string_view kCertificatesUnreadText = "Potrdil s kartice ni mogoče prebrati: ";
inline constexpr std::string_view kCardPulledText =
    "Kartica je bila med vnosom izvlečena iz čitalnika, zato koda ni bila poslana. Vstavite kartico in "
    "poskusite znova.";
inline constexpr std::string_view kIssuerMissingStatus =
    "Potrdilo izdajatelja kartice ni nameščeno – namestite ORVA certifikate.";

// What the window says while the PC/SC service does not run, or its library (named) cannot be loaded.
std::string ServiceProblemText(PcscService service, const std::string& library);

// Everything a front end shows of the card. One card at a time: the card in Reader, and only its tokens.
struct CardView {
    std::string Reader;       // the reader of the card shown; "" when none
    bool Absent = true;       // no card of ours is shown: the front end asks for one
    CertificateReport Report; // the memo lines per token, the token boxes, warnings, error
    // Per secret (PinIndex .. TpinIndex) the two lines last read from the card; none before the first read.
    std::array<std::optional<TPinLines>, 4> PinLines;
    TAllowedOperations Allowed; // what the buttons offer; without a card, only the verifications
    std::string Status;         // the status line
    bool Unanswered =
        false;         // the card did not answer a call: nothing of it is shown until it is put in again
    bool Busy = false; // a card or token call runs
    // The certificates of the tokens shown, for the details, with the issuer check's answer for each
    // (Entry's first) and the stores that lack an issuer.
    std::vector<TokenCertificates> Certificates;
    std::vector<truststore::IssuerInStores> Issuers;
    std::vector<std::string> StoresLacking;
    bool IssuerMissing = false; // some readable store lacks some certificate's issuer CA
    // Why no reader can be seen: the PC/SC service does not run or its library is missing, in words with what
    // to do; "" while the service runs. Shown where a card is asked for.
    std::string ServiceProblem;

    bool HasCertificates(TokenVariant token) const;
};

// What a report leaves to show in boxes once everything else of the card is shown.
struct ReportBoxes {
    std::vector<std::string> Warnings; // one line each: "HPC-Entry, Ana Novak:   POZOR : ..."
    std::optional<std::string> Error;  // the error that ended the report
    bool Unanswered = false;           // the card did not answer
    bool Empty() const { return Warnings.empty() && !Error && !Unanswered; }
};

// The secret an operation presents first (the one its first field asks for): the PIN for verifying or
// changing it, the PUK for unblocking, the SPIN, the TPIN for activating.
int FirstSecretOf(const PinOperationInfo& operation);
// What a wrong code will do when the secret (PinIndex .. TpinIndex) has one try left, and what is left then;
// the question before such a try.
std::string LastTryQuestion(int secret);

// A reader's PIN keypad: how long a PIN operation's call may wait for its user. The reader gives up after its
// own time-out (about 30 s on most) and the middleware answers then; the limit leaves it room.
inline constexpr std::chrono::milliseconds kKeypadCallLimit{60000};

// Said after "Prekini" ended the wait for the keypad: the reader itself may still wait for its code.
inline constexpr std::string_view kKeypadStillWaitingText =
    "Čitalnik morda še čaka na kodo: pritisnite na njem tipko za preklic ali počakajte, da mine njegov čas.";

// What a front end shows while the reader's keypad takes an operation's secrets.
struct KeypadGuidance {
    const PinOperationInfo* Operation = nullptr;
    // The whole instruction: "Na tipkovnici čitalnika vnesite najprej trenutni PIN, nato novega dvakrat."
    std::string Instruction;
    // The codes in the order the reader asks for them: "trenutni PIN", "novi PIN", "novi PIN še enkrat".
    std::vector<std::string> Steps;
    std::optional<int> TriesLeft;       // what the card reported for the first secret
    std::chrono::milliseconds Limit{0}; // how long the call may wait
};

// The guidance of an operation on a keypad.
KeypadGuidance KeypadGuidanceOf(const PinOperationInfo& operation);

// What a PIN dialog (or a terminal) gave.
struct PinAnswer {
    std::optional<PinEntry> Entry; // none: cancelled (the operation's cancellation message follows)
    bool Abort = false;            // refused before anything: not even the cancellation is run
};

// How a PIN operation ended.
struct PinOutcome {
    std::optional<PinOperationResult> Result; // none when it did not run (Abort, or the card did not answer)
    std::string Text;                         // what was shown: the result in words
    std::optional<TPinStates> States;         // the PIN records as read from the card after the operation
    std::optional<CardCallAbandoned> Abandoned;
    bool Aborted = false;
};

// The front end's side: drawing and the modal questions. Boxes and dialogs may run a loop of their own, in
// which card events are delivered.
class CardFlowUi {
public:
    virtual ~CardFlowUi() = default;
    // The view changed.
    virtual void ShowView(const CardView& view) = 0;
    // The boxes of a report (or of a card that did not answer), over a window that shows all of the card.
    virtual void ShowBoxes(const ReportBoxes& boxes) = 0;
    // The secrets of an operation; triesLeft is what the card reported for the first secret it asks for.
    virtual PinAnswer AskPins(const PinOperationInfo& operation, std::optional<int> triesLeft) = 0;
    // Asked before an operation whose first secret has one try left: true to go on. The safe answer is the
    // default; without a question (kalvo-cli) the operation goes on.
    virtual bool ConfirmLastTry(const PinOperationInfo& /*operation*/, const std::string& /*question*/) {
        return true;
    }
    // The operation's token takes its secrets on the reader's keypad: shown from before its call until
    // EndKeypad, after the call, in place of AskPins. The front end may end the wait (CardController::
    // CancelKeypad). The default shows nothing.
    virtual void GuideKeypad(const KeypadGuidance& /*guidance*/) {}
    virtual void EndKeypad() {}
    // A PIN operation's message; error for the standard error box (the session could not be opened).
    virtual void ShowPinMessage(const std::string& text, bool error) = 0;
    // Work that takes a while without a card call (the issuer check): a front end may show it.
    virtual void SlowWork(bool /*busy*/) {}
};

// What a card's reading takes in: the window reads everything; kalvo-cli status only the PIN records.
struct ReadScope {
    bool Report = true;       // the certificate report through the module
    bool PinStates = true;    // the four PIN records from the card
    bool Certificates = true; // the certificates for the details and the issuer check
};

struct ControllerOptions {
    std::string ModulePath; // the middleware's PKCS#11 module: a file name for the library search, or a path
    std::string IssuerOidArc;           // e.g. "1.3.6.1.4.1.32473"
    IssuerCheck CheckIssuers;           // empty: no check, and so no notice
    ReportReader ReadReport;            // empty: no report, as with Scope.Report false
    CertificateReader ReadCertificates; // empty: the certificates are not read
    ReadScope Scope;
    // A token with a protected authentication path takes the secrets of its PIN operations on the reader's
    // keypad, whose call may wait KeypadLimit. IgnoreKeypad asks for them through AskPins all the same, for a
    // reader that claims a keypad it does not have.
    bool IgnoreKeypad = false;
    std::chrono::milliseconds KeypadLimit = kKeypadCallLimit;
    // The local wall clock of the report's expiry warnings.
    std::function<WallTime()> Now = LocalWallClockNow;
    // Told each time a card's certificates have been read (the view then holds the card's reader, report and
    // certificates), for what is kept between runs; empty: nothing is told.
    std::function<void(const CardView&)> CardRead;
};

class CardController {
public:
    // Both must outlive it. It hears the session's events through the handlers below: a front end calls
    // them from its own listener (the window's spec-named handlers), or adds Events() as one.
    CardController(CardSession& session, ControllerOptions options, CardFlowUi& ui);
    CardController(const CardController&) = delete;
    CardController& operator=(const CardController&) = delete;

    const CardView& View() const { return view_; }
    CardSession& Session() { return session_; }

    // The card in the reader read and shown (the report, its boxes after it, and a card that is there now
    // when this one left meanwhile); readerName "" reads the module's own tokens with no reader (kalvo-cli
    // without a card in a PC/SC reader). False when the reader holds no card of ours.
    bool ReadCard(const std::string& readerName);
    // The same card read again, as after an insertion (the menu's "Preberi znova").
    bool ReadAgain();
    // Reads the PIN records of the card shown and shows them; what was read. Throws CardCallAbandoned.
    std::optional<TPinStates> RefreshPinStatus();
    // Asks for the secrets, runs the operation on the token the last report found (never on another card),
    // reads the PIN records again and shows its message.
    PinOutcome RunPinOperation(PinOperation operation);
    // Ends the wait for the reader's keypad (the guidance's "Prekini"): the operation ends as cancelled, and
    // the card is read again once the reader lets go of it. Nothing when no keypad call runs.
    void CancelKeypad();
    // Asks the issuer check again about the certificates shown (after Mirtan ran).
    void CheckIssuersAgain();
    // The front end closes: nothing more is shown or asked.
    void Closing() { closing_ = true; }

    // The step a report names: "reading the certificates through the module "M"".
    static std::string ReportStep(const std::string& module);
    // Whether the last ReadCard was cut short by a card that did not answer, and the call's step.
    const std::optional<CardCallAbandoned>& LastAbandoned() const { return lastAbandoned_; }

    // The session's events.
    void CardInserted(const std::string& readerName);
    void CardRemoved(TPCSC& sender, const std::string& readerName);
    void ReaderRemoved(const std::string& readerName);
    void CardError(const std::string& readerName);
    void BusyChanged(bool busy);
    void ServiceChanged(PcscService service);
    // A listener that calls the handlers above.
    SessionEvents Events();

private:
    void ForgetCard(const std::string& readerName);

    bool ReportCard(const std::string& readerName, ReportBoxes& boxes);
    void Report(const std::string& readerName, ReportBoxes& boxes);
    void ReadReportedCertificates();
    void CheckIssuers();
    void Forget(bool absent);
    void CardUnanswered(const CardCallAbandoned& abandoned);
    void KeypadCancelled(const PinOperationInfo& info, PinOutcome& outcome);
    void Publish();
    void SetStatus(std::string text);

    CardSession& session_;
    ControllerOptions options_;
    CardFlowUi& ui_;
    CardView view_;
    std::optional<CardCallAbandoned> lastAbandoned_;
    // Each report's number: status texts a report's call sends are shown only while it is the latest.
    std::shared_ptr<std::uint64_t> reportNumber_ = std::make_shared<std::uint64_t>(0);
    int reading_ = 0; // ReadCard on the stack: a removal inside its boxes leaves the next card to it
    bool keypadCalling_ = false;   // a PIN operation's call waits for the reader's keypad
    bool keypadCancelled_ = false; // and its wait was ended by CancelKeypad
    bool closing_ = false;
};

} // namespace kalvo
