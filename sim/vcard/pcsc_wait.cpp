// kalvo-pcsc-wait: waits, for a bounded time, until pcscd lists the virtual readers or a reader's card
// arrives or leaves.
#include <PCSC/winscard.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kUsage =
    "usage: kalvo-pcsc-wait [--readers N] [--match TEXT] [--card present|absent --reader NAME] [--timeout "
    "SECONDS]\n"
    "  --readers N     wait until at least N readers whose names contain --match (default \"Virtual PCD\") "
    "are listed\n"
    "  --card STATE    wait until the reader named by --reader holds a card (present) or none (absent)\n"
    "Exits 0 when the condition holds, 1 after the timeout (default 10 s), 2 on a usage error.\n";

// Returns an empty list on any failure and leaves the reason in result, so the caller can treat
// "no readers yet" like any other unmet condition and try again.
std::vector<std::string> ListReaders(SCARDCONTEXT context, LONG& result) {
    DWORD size = 0;
    result = SCardListReaders(context, nullptr, nullptr, &size);
    if (result != SCARD_S_SUCCESS)
        return {};
    // The first call only asked for the size. If the list grows before the second call, the buffer
    // is too small, that call fails, and the next round of the wait starts over with a new size.
    std::string buffer(size, '\0');
    result = SCardListReaders(context, nullptr, buffer.data(), &size);
    if (result != SCARD_S_SUCCESS)
        return {};
    std::vector<std::string> names;
    // The names lie one after another, each ended by a zero byte, with an empty name closing the
    // list: "A\0B\0\0" yields A, then B, then stops.
    for (const char* p = buffer.c_str(); *p != '\0'; p += std::strlen(p) + 1)
        names.emplace_back(p);
    return names;
}

} // namespace

int main(int argc, char** argv) {
    long wantReaders = 0;
    std::string match = "Virtual PCD";
    std::string card;
    std::string reader;
    double timeout = 10;
    // Takes the arguments in pairs. The second half of the condition lets --help through as the
    // last word, where it has no partner; any other lone last word ends the loop and is left to
    // the check below.
    for (int i = 1; i + 1 < argc || (i < argc && std::string(argv[i]) == "--help"); i += 2) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        const std::string value = argv[i + 1];
        if (arg == "--readers")
            wantReaders = std::atol(value.c_str());
        else if (arg == "--match")
            match = value;
        else if (arg == "--card")
            card = value;
        else if (arg == "--reader")
            reader = value;
        else if (arg == "--timeout")
            timeout = std::atof(value.c_str());
        else {
            std::cerr << "kalvo-pcsc-wait: unknown option " << arg << "\n" << kUsage;
            return 2;
        }
    }
    // The program name counts in argc, so complete pairs make it odd: "--readers 2" gives 3, and
    // an even count means a value is missing. A reader count that atol cannot read becomes 0 and
    // is refused unless --card is given. When both conditions are given, only the card is waited
    // for.
    if (argc % 2 == 0 || (wantReaders <= 0 && card.empty()) ||
        (!card.empty() && (reader.empty() || (card != "present" && card != "absent")))) {
        std::cerr << kUsage;
        return 2;
    }

    // The steady clock keeps the limit independent of changes to the system time. The loop tests
    // it at its end, so even a timeout of 0 checks the condition once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    LONG last = SCARD_S_SUCCESS;
    std::vector<std::string> found;
    do {
        // A fresh context each round: one made before pcscd was up stays broken.
        SCARDCONTEXT context = 0;
        last = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
        if (last == SCARD_S_SUCCESS) {
            if (card.empty()) {
                // Emptied each round, so that the same reader is not counted again on every pass.
                found.clear();
                for (const auto& name : ListReaders(context, last)) {
                    if (name.find(match) != std::string::npos)
                        found.push_back(name);
                }
                if (static_cast<long>(found.size()) >= wantReaders) {
                    SCardReleaseContext(context);
                    for (const auto& name : found)
                        std::cout << "kalvo-pcsc-wait: reader \"" << name << "\"\n";
                    return 0;
                }
            } else {
                SCARD_READERSTATE state{};
                state.szReader = reader.c_str();
                // With an unaware state and a timeout of 0 the call reports the reader's current
                // state at once instead of waiting for a change, so the waiting is left to this
                // loop.
                state.dwCurrentState = SCARD_STATE_UNAWARE;
                last = SCardGetStatusChange(context, 0, &state, 1);
                if (last == SCARD_S_SUCCESS) {
                    const bool present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
                    // One comparison serves both wishes: for "absent" the right side is false, so
                    // it holds exactly when no card is present.
                    if (present == (card == "present")) {
                        SCardReleaseContext(context);
                        return 0;
                    }
                }
            }
            SCardReleaseContext(context);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);

    if (card.empty())
        std::cerr << "kalvo-pcsc-wait: " << found.size() << " of " << wantReaders << " readers matching \""
                  << match << "\" after " << timeout << " s";
    else
        std::cerr << "kalvo-pcsc-wait: the card in \"" << reader << "\" is not " << card << " after "
                  << timeout << " s";
    // A success code here means that PC/SC itself answered in the last round and only the awaited
    // condition was missing.
    std::cerr << " (last PC/SC result: " << pcsc_stringify_error(last) << ")\n";
    return 1;
}
