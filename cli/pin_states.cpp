// The PIN-state refresh of kalvo-cli pin: the tries and states come from the card itself, not the middleware.
#include "pin_states.h"

#include "card_status.h"
#include "card_work.h"

#include <memory>
#include <sstream>

namespace kalvo::cli {

bool PrintFreshPinStates(const std::string& pcscLibrary, std::ostream& out, std::ostream& err,
                         std::optional<TPinStates>* read) {
    // Shared with the worker, which may be abandoned; taken only once it has finished.
    const auto states = std::make_shared<std::optional<TPinStates>>();
    const CardWorkResult result = RunCardWork(
        [pcscLibrary, states](CardWork& work) {
            const CardStatus status =
                ReadCardStatus(pcscLibrary, [&work](std::string s) { work.Step(std::move(s)); });
            std::ostringstream lines;
            if (!status.ReaderName.empty()) {
                PrintPinLines(status, lines);
                *states = status.States;
            }
            work.Out(lines.str());
            if (status.Exit != kExitRead) {
                work.Err("kalvo-cli: PIN states not read: " + status.Reason + '\n');
                return 1;
            }
            return 0;
        },
        out, err);
    if (!result.finished)
        err << "kalvo-cli: PIN states not read: " << NoAnswerText(result, kCardAnswerLimit) << '\n';
    else if (read != nullptr)
        *read = *states;
    return result.finished && result.exit == 0;
}

} // namespace kalvo::cli
