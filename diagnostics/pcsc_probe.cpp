// The PC/SC service and its readers, as the diagnostics sees them through its own context.
#include "pcsc.h"
#include "pcsc_raw.h"
#include "probes.h"

#include <array>
#include <cstdio>

namespace kalvo::diagnostics {
namespace {

// Asks the PC/SC service for its readers and, for each one, its state, ATR, features and display
// size, and puts the answers into PcscFacts. ProbePcsc loads the library, takes a context and
// lists the readers; each reader is then connected directly, and the control codes parsed from its
// feature answer are used for the display queries. Failures of one reader stay in its own facts
// and do not stop the others. The parsers work on plain bytes without a reader, and the two tables
// put names to result codes and feature tags.
struct Named {
    std::uint32_t Code;
    const char* Name;
};

constexpr std::array kPcscResults{
    Named{0x00000000, "SCARD_S_SUCCESS"},
    Named{0x80100001, "SCARD_F_INTERNAL_ERROR"},
    Named{0x80100002, "SCARD_E_CANCELLED"},
    Named{0x80100003, "SCARD_E_INVALID_HANDLE"},
    Named{0x80100004, "SCARD_E_INVALID_PARAMETER"},
    Named{0x80100008, "SCARD_E_INSUFFICIENT_BUFFER"},
    Named{0x80100009, "SCARD_E_UNKNOWN_READER"},
    Named{0x8010000A, "SCARD_E_TIMEOUT"},
    Named{0x8010000B, "SCARD_E_SHARING_VIOLATION"},
    Named{0x8010000C, "SCARD_E_NO_SMARTCARD"},
    Named{0x8010000F, "SCARD_E_PROTO_MISMATCH"},
    Named{0x80100011, "SCARD_E_INVALID_VALUE"},
    Named{0x80100013, "SCARD_F_COMM_ERROR"},
    Named{0x80100016, "SCARD_E_NOT_TRANSACTED"},
    Named{0x80100017, "SCARD_E_READER_UNAVAILABLE"},
    Named{0x8010001D, "SCARD_E_NO_SERVICE"},
    Named{0x8010001E, "SCARD_E_SERVICE_STOPPED"},
#ifdef _WIN32
    Named{0x8010001F, "SCARD_E_UNEXPECTED"},
#else
    // pcsc-lite answers an unsupported control code with this value under this name.
    Named{0x8010001F, "SCARD_E_UNSUPPORTED_FEATURE"},
#endif
    Named{0x80100022, "SCARD_E_UNSUPPORTED_FEATURE"},
    Named{0x8010002E, "SCARD_E_NO_READERS_AVAILABLE"},
    Named{0x80100066, "SCARD_W_UNRESPONSIVE_CARD"},
    Named{0x80100069, "SCARD_W_REMOVED_CARD"},
};

// PC/SC part 10, section 2.3: the feature tags.
constexpr std::array kFeatures{
    Named{0x01, "VERIFY_PIN_START"},
    Named{0x02, "VERIFY_PIN_FINISH"},
    Named{0x03, "MODIFY_PIN_START"},
    Named{0x04, "MODIFY_PIN_FINISH"},
    Named{0x05, "GET_KEY_PRESSED"},
    Named{0x06, "VERIFY_PIN_DIRECT"},
    Named{0x07, "MODIFY_PIN_DIRECT"},
    Named{0x08, "MCT_READER_DIRECT"},
    Named{0x09, "MCT_UNIVERSAL"},
    Named{0x0A, "IFD_PIN_PROPERTIES"},
    Named{0x0B, "ABORT"},
    Named{0x0C, "SET_SPE_MESSAGE"},
    Named{0x0D, "VERIFY_PIN_DIRECT_APP_ID"},
    Named{0x0E, "MODIFY_PIN_DIRECT_APP_ID"},
    Named{0x0F, "WRITE_DISPLAY"},
    Named{0x10, "GET_KEY"},
    Named{0x11, "IFD_DISPLAY_PROPERTIES"},
    Named{0x12, "GET_TLV_PROPERTIES"},
    Named{0x13, "CCID_ESC_COMMAND"},
    Named{0x20, "EXECUTE_PACE"},
};

constexpr std::uint8_t kIfdPinProperties = 0x0A;
constexpr std::uint8_t kGetTlvProperties = 0x12;
constexpr std::uint8_t kTlvLcdLayout = 0x01;

// The digits argument is a minimum width filled with zeros: 0x5 with 2 digits gives "0x05". A
// 32-bit value needs at most 11 characters with prefix and terminator, so the buffer holds the
// widths of 2 and 8 used here.
std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// The high byte is the lines and the low byte the characters: 0x0210 gives {2, 16}. It always
// returns a value; the optional only matches the return type of the callers, which use nullopt for
// an answer that says nothing.
std::optional<std::pair<int, int>> Layout(std::uint16_t wLcdLayout) {
    // XXYY: XX lines of YY characters; 0 is no display.
    return std::pair<int, int>{wLcdLayout >> 8, wLcdLayout & 0xFF};
}

// One control call into a buffer of ours; the length the driver reports is not trusted beyond it.
std::optional<TBytes> Control(const TPCSCRaw& raw, SCARDHANDLE card, std::uint32_t code,
                              TPCSCResult& result) {
    TBytes answer(256);
    DWORD got = 0;
    // The result goes out through the reference on success and failure alike, so the caller can
    // record it even when no answer comes back. An empty answer is still a success and differs
    // from nullopt.
    result = raw.SCardControl(card, code, nullptr, 0, answer.data(), static_cast<DWORD>(answer.size()), &got);
    if (result != pcsc::kSuccess)
        return std::nullopt;
    answer.resize(std::min<std::size_t>(got, answer.size()));
    return answer;
}

} // namespace

std::string PcscResultText(TPCSCResult result) {
    for (const Named& n : kPcscResults)
        if (n.Code == result)
            return Hex(result, 8) + " (" + n.Name + ")";
    return Hex(result, 8);
}

std::string FeatureName(std::uint8_t tag) {
    for (const Named& n : kFeatures)
        if (n.Code == tag)
            return n.Name;
    return Hex(tag, 2);
}

// Walks the answer as tag, length, value. The bytes 06 04 00 31 20 05 give tag 0x06 with control
// code 0x00312005, and i moves from 0 to 6. An answer cut off in the middle of an entry keeps the
// entries before it.
std::vector<ReaderFeature> ParseFeatures(const TBytes& answer) {
    std::vector<ReaderFeature> features;
    for (std::size_t i = 0; i + 2 <= answer.size();) {
        const std::uint8_t tag = answer[i];
        const std::size_t length = answer[i + 1];
        if (i + 2 + length > answer.size())
            break;
        // An entry of another length holds no control code and is passed over by its own length,
        // so the entries after it are still found. The check above has made sure that the four
        // bytes read here exist.
        if (length == 4) {
            const std::uint8_t* v = &answer[i + 2];
            // Widened to unsigned before shifting: a plain byte would become a signed int, and a
            // first byte of 0x80 or more shifted by 24 would not fit it.
            features.push_back({tag, static_cast<std::uint32_t>(v[0]) << 24 |
                                         static_cast<std::uint32_t>(v[1]) << 16 |
                                         static_cast<std::uint32_t>(v[2]) << 8 | v[3]});
        }
        i += 2 + length;
    }
    return features;
}

// The bytes 01 02 10 02 give the value 0x0210, thus 2 lines of 16 characters. Other tags are
// stepped over by their length, and the first layout found ends the search.
std::optional<std::pair<int, int>> DisplayLayoutFromTlv(const TBytes& properties) {
    for (std::size_t i = 0; i + 2 <= properties.size();) {
        const std::uint8_t tag = properties[i];
        const std::size_t length = properties[i + 1];
        if (i + 2 + length > properties.size())
            break;
        if (tag == kTlvLcdLayout && length == 2) // little-endian, as every value of this answer
            return Layout(static_cast<std::uint16_t>(properties[i + 2] | properties[i + 3] << 8));
        i += 2 + length;
    }
    return std::nullopt;
}

// This structure has no tags: the layout sits at a fixed place at its start, low byte first, and
// what follows is not read.
std::optional<std::pair<int, int>> DisplayLayoutFromPinProperties(const TBytes& properties) {
    if (properties.size() < 2)
        return std::nullopt;
    return Layout(static_cast<std::uint16_t>(properties[0] | properties[1] << 8));
}

PcscFacts ProbePcsc(const std::string& library) {
    PcscFacts facts;
    facts.Library = library;
    TPCSCRaw raw(library);
    facts.Loaded = raw.Initialize();
    if (!facts.Loaded)
        return facts;
    SCARDCONTEXT context = 0;
    facts.EstablishResult = raw.SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, context);
    if (*facts.EstablishResult != pcsc::kSuccess)
        return facts;
    // Declared after raw, so the context is given back while the library object still exists. The
    // early returns above come before it, when there is no context to release.
    struct Release {
        const TPCSCRaw& raw;
        SCARDCONTEXT context;
        ~Release() { raw.SCardReleaseContext(context); }
    } release{raw, context};

    std::vector<std::string> names;
    DWORD size = 0;
    // The first call, without a buffer, only asks for the size. With no reader attached the
    // service may answer with an error such as SCARD_E_NO_READERS_AVAILABLE; it lands in
    // ListResult, and the loop below has nothing to do.
    TPCSCResult r = raw.SCardListReaders(context, nullptr, nullptr, size);
    if (r == pcsc::kSuccess) {
        // The two extra zeros keep the multi-string terminated even if the service fills all the
        // characters it announced.
        std::vector<char> buffer(static_cast<std::size_t>(size) + 2, '\0');
        DWORD got = size;
        r = raw.SCardListReaders(context, nullptr, buffer.data(), got);
        if (r == pcsc::kSuccess)
            MultiStringToList(buffer.data(), std::min<std::size_t>(got, size), &names);
    }
    facts.ListResult = r;
    if (names.size() > kMaxReaders)
        names.resize(kMaxReaders);
    for (const std::string& name : names) {
        ReaderFacts reader;
        reader.Name = name;
        SCARD_READERSTATE state{};
        state.szReader = name.c_str();
        // SCARD_STATE_UNAWARE with a timeout of 0 returns the present state at once instead of
        // waiting for a change.
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        if (raw.SCardGetStatusChange(context, 0, &state, 1) == pcsc::kSuccess) {
            reader.EventState = state.dwEventState;
            // The ATR length comes from outside this code, so it is held to the size of the array
            // it is copied from.
            const std::size_t atrLength = std::min<std::size_t>(state.cbAtr, sizeof state.rgbAtr);
            reader.Atr.assign(state.rgbAtr, state.rgbAtr + atrLength);
        }
        // A direct connection reaches the reader's driver with or without a card, and sends nothing to one.
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        reader.ConnectResult = raw.SCardConnect(context, name.c_str(), SCARD_SHARE_DIRECT, 0, card, protocol);
        if (*reader.ConnectResult == pcsc::kSuccess) {
            TPCSCResult result = 0;
            if (const auto answer = Control(raw, card, TPCSCRaw::SCardCTLCode(kGetFeatureRequest), result))
                reader.Features = ParseFeatures(*answer);
            reader.FeatureResult = result;
            // Features are tried in the order the reader lists them, and the first answer that
            // gives a layout wins. A TLV answer without a layout leaves Display empty, so the PIN
            // properties can still fill it. Failures of these extra calls are dropped, so
            // FeatureResult speaks only of the feature request itself.
            for (const ReaderFeature& f : reader.Features) {
                TPCSCResult ignored = 0;
                if (f.Tag == kGetTlvProperties && !reader.Display)
                    if (const auto answer = Control(raw, card, f.ControlCode, ignored))
                        reader.Display = DisplayLayoutFromTlv(*answer);
                if (f.Tag == kIfdPinProperties && !reader.Display)
                    if (const auto answer = Control(raw, card, f.ControlCode, ignored))
                        reader.Display = DisplayLayoutFromPinProperties(*answer);
            }
            // SCARD_LEAVE_CARD ends the connection without resetting or powering down a card that
            // another program may be using.
            raw.SCardDisconnect(card, SCARD_LEAVE_CARD);
        }
        facts.Readers.push_back(std::move(reader));
    }
    return facts;
}

} // namespace kalvo::diagnostics
