// The card status that kalvo-cli status prints: reader, recognised card and PIN states, read once
// (status_command.cpp).
#pragma once

#include "card_flow.h"
#include "card_state.h"
#include "cli_command.h"

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kalvo {
class TPCSC;
}

namespace kalvo::cli {

struct CardStatus {
    int Exit = kExitRead;
    std::string Reason; // one line, when Exit is not kExitRead
    std::string ReaderName;
    std::string ATR;
    TCardContext Card;
    TPinStates States;
    std::optional<CardCallAbandoned> Abandoned; // the card or driver did not answer (Exit kExitReadFailed)
};

// Finds the first reader holding an HPC card, recognises the card and reads its four PIN records, as the
// main window does after a report, each call within limit. pcscLibrary: the PC/SC library to load.
CardStatus ReadCardStatus(const std::string& pcscLibrary, std::chrono::milliseconds limit = kCardAnswerLimit);

// Why the flow shows no card: no PC/SC service, no reader, no recognised card; "" when it shows one.
std::string NoCardReason(CliCardFlow& flow);
// The secrets whose records were not read, "PIN, SPIN"; "" when all were.
std::string MissingSecrets(const CardStatus& status);

// Per secret its name, then the tries line and the status line exactly as the window shows them.
void PrintPinLines(const CardStatus& status, std::ostream& out);
void PrintCardStatus(const CardStatus& status, std::ostream& out);
nlohmann::json CardStatusJson(const CardStatus& status);

// Why a reader manager is not valid: "no PC/SC service: " and the daemon not running or the library not
// loaded.
std::string NoServiceText(const TPCSC& pcsc);

std::string CardStateName(TCardState state);
// Indented JSON; text that is not valid UTF-8 is replaced (U+FFFD), never an exception.
std::string DumpJson(const nlohmann::json& j);

} // namespace kalvo::cli
