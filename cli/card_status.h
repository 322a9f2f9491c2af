// The card status that kalvo-cli status prints: reader, recognised card and PIN states, read once
// (status_command.cpp).
#pragma once

#include "card_state.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace kalvo::cli {

// Exit statuses of the card commands; 2 is the usage error of every kalvo-cli command.
inline constexpr int kExitRead = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoService = 3;
inline constexpr int kExitNoReader = 4;
inline constexpr int kExitNoCard = 5;
inline constexpr int kExitReadFailed = 6;

struct CardStatus {
    int Exit = kExitRead;
    std::string Reason; // one line, when Exit is not kExitRead
    std::string ReaderName;
    std::string ATR;
    TCardContext Card;
    TPinStates States;
};

// Finds the reader holding an HPC card, recognises the card and reads its four PIN records, as the main
// window does after a report. pcscLibrary: the PC/SC library to load; step, when set, hears what is being
// done now.
CardStatus ReadCardStatus(const std::string& pcscLibrary, const std::function<void(std::string)>& step = {});

// Per secret its name, then the tries line and the status line exactly as the window shows them.
void PrintPinLines(const CardStatus& status, std::ostream& out);
void PrintCardStatus(const CardStatus& status, std::ostream& out);
nlohmann::json CardStatusJson(const CardStatus& status);

// Takes "--pcsc-library PATH" out of args (the platform's PC/SC library when absent); false with a message on
// error.
bool TakePCSCLibraryOption(std::vector<std::string>& args, std::string& library, std::string& error);
// Takes a flag such as "--json" out of args; true when it was there.
bool TakeFlag(std::vector<std::string>& args, const std::string& flag);

std::string CardStateName(TCardState state);
// Indented JSON; text that is not valid UTF-8 is replaced (U+FFFD), never an exception.
std::string DumpJson(const nlohmann::json& j);

} // namespace kalvo::cli
