// The virtual card behind the real pcscd: insertion, removal, kept state and files, spoken to with plain
// pcsc-lite.
#include "virtual_card.h"

#include <PCSC/reader.h>
#include <PCSC/winscard.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalvo::sim {
namespace {

using ::testing::HasSubstr;

constexpr const char* kV6Atr = "3B7F96000080318065B085040120F20002829000";
constexpr const char* kSelectV6 = "00A4040C0CA00000001840000001634200";

// One shared connection to a virtual reader through pcsc-lite itself, independent of the program's card
// layer.
class Connection {
public:
    explicit Connection(const std::string& reader, DWORD shareMode = SCARD_SHARE_SHARED) {
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) != SCARD_S_SUCCESS)
            throw std::runtime_error("no PC/SC service");
        result_ = SCardConnect(context_, reader.c_str(), shareMode,
                               shareMode == SCARD_SHARE_DIRECT ? 0 : SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                               &card_, &protocol_);
    }
    ~Connection() {
        if (result_ == SCARD_S_SUCCESS)
            SCardDisconnect(card_, SCARD_LEAVE_CARD);
        SCardReleaseContext(context_);
    }
    LONG Result() const { return result_; }

    // The response as hexadecimal, or "ERR" and the PC/SC code.
    std::string Transmit(const std::string& hex) {
        const Bytes command = *ParseHex(hex);
        Bytes response(258);
        DWORD length = static_cast<DWORD>(response.size());
        const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
        const LONG rv = SCardTransmit(card_, pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                      response.data(), &length);
        if (rv != SCARD_S_SUCCESS)
            return "ERR " + std::string(pcsc_stringify_error(rv));
        response.resize(length);
        return BytesToHex(response);
    }

    // The reader's vendor name attribute, or "ERR" and the PC/SC code.
    std::string VendorName() {
        Bytes value(256);
        DWORD length = static_cast<DWORD>(value.size());
        const LONG rv = SCardGetAttrib(card_, SCARD_ATTR_VENDOR_NAME, value.data(), &length);
        if (rv != SCARD_S_SUCCESS)
            return "ERR " + std::string(pcsc_stringify_error(rv));
        return std::string(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
    }

    std::string Atr() {
        char names[256];
        DWORD namesLength = sizeof names;
        DWORD state = 0;
        DWORD protocol = 0;
        Bytes atr(MAX_ATR_SIZE);
        DWORD atrLength = MAX_ATR_SIZE;
        if (SCardStatus(card_, names, &namesLength, &state, &protocol, atr.data(), &atrLength) !=
            SCARD_S_SUCCESS)
            return "";
        atr.resize(atrLength);
        return BytesToHex(atr);
    }

private:
    SCARDCONTEXT context_ = 0;
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
    LONG result_ = SCARD_E_NO_SMARTCARD;
};

class VirtualCardBehindPcscd : public ::testing::Test {
protected:
    std::filesystem::path Write(const CardProfile& p, const char* name = "card.json") {
        WriteProfile(p, dir_ / name);
        return dir_ / name;
    }
    TempDir dir_;
};

class EachReader : public VirtualCardBehindPcscd, public ::testing::WithParamInterface<int> {};

TEST_P(EachReader, InsertionShowsTheProfileAtrAndRemovalEmptiesTheReader) {
    const std::string reader = VirtualReaderName(GetParam());
    {
        VirtualCard card(Write(MakeHpcProfile("3B88800100000211778191007D")), dir_ / "state.json",
                         GetParam());
        Connection c(reader);
        ASSERT_EQ(c.Result(), SCARD_S_SUCCESS);
        EXPECT_EQ(c.Atr(), "3B88800100000211778191007D");
        EXPECT_EQ(c.Transmit("00A4040C0CA00000001840000001634200"), "9000");
    }
    Connection after(reader);
    EXPECT_EQ(after.Result(), SCARD_E_NO_SMARTCARD);
}

INSTANTIATE_TEST_SUITE_P(Readers, EachReader, ::testing::Values(0, 1));

TEST_F(VirtualCardBehindPcscd, ChangesAreRememberedWhenTheCardIsInsertedAgain) {
    const auto profile = Write(MakeHpcProfile(kV6Atr));
    {
        VirtualCard card(profile, dir_ / "state.json");
        Connection c(card.ReaderName());
        c.Transmit(kSelectV6);
        EXPECT_EQ(c.Transmit("0020001104"
                             "39393939"),
                  "63C2");
        EXPECT_EQ(c.Transmit("0024018210"
                             "083234363831333537"
                             "06323436383130"),
                  "9000"); // activate the SPIN with the TPIN
    }
    VirtualCard again(profile, dir_ / "state.json");
    Connection c(again.ReaderName());
    c.Transmit(kSelectV6);
    EXPECT_EQ(c.Transmit("00200011"), "63C2");
    EXPECT_EQ(c.Transmit("00200082"
                         "06"
                         "323436383130"),
              "9000");
    // The log shows what was sent, never the PINs.
    for (const auto& line : again.Log())
        EXPECT_THAT(line, ::testing::Not(HasSubstr("323436383130")));
}

TEST_F(VirtualCardBehindPcscd, CertificateFileIsReadInChunksThroughTheReader) {
    CardProfile p = MakeHpcProfile(kV6Atr, AnswerStyle::T1);
    Bytes content(1000);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i % 251);
    p.files.push_back({0xC000, content});
    VirtualCard card(Write(p), {});
    Connection c(card.ReaderName());
    ASSERT_EQ(c.Transmit("00A4020C02C000"), "9000");
    std::string read;
    for (std::size_t offset = 0; offset < content.size(); offset += 0xF0) {
        char command[32];
        std::snprintf(command, sizeof command, "00B0%04zXF0", offset);
        const std::string r = c.Transmit(command);
        ASSERT_GE(r.size(), 4u) << r;
        read += r.substr(0, r.size() - 4);
    }
    EXPECT_EQ(read, BytesToHex(content));
}

TEST_F(VirtualCardBehindPcscd, CardThatHangsUpMidCommandIsGoneForPcscd) {
    VirtualCard card({Write(MakeHpcProfile(kV6Atr)), {}, 0, 0xCB, true});
    {
        Connection c(card.ReaderName());
        EXPECT_EQ(c.Transmit(kSelectV6), "9000");
        // vpcd reports the lost card as a successful exchange with an empty response, not as a PC/SC error.
        const std::string pulled = c.Transmit("00CB00FF10A00E8301118C80DF2180DF2780DF2880");
        EXPECT_TRUE(pulled.empty() || pulled.rfind("ERR", 0) == 0) << pulled;
        card.WaitUntilGone();
        EXPECT_THAT(c.Transmit(kSelectV6), HasSubstr("ERR"));
    }
    card.WaitUntilGone();
    EXPECT_FALSE(card.Running());
}

// A card or driver that never answers: vpcd has no time-out, so the transmit waits until the card is pulled,
// and the driver serves nothing else of that reader meanwhile. Kalvo's window does its card I/O on its main
// thread and relies on this to recover.
TEST_F(VirtualCardBehindPcscd, TransmitToAMuteCardReturnsWhenTheCardIsPulled) {
    VirtualCardOptions options{Write(MakeHpcProfile(kV6Atr)), {}, 0, std::nullopt, true, 1};
    VirtualCard card(options);
    Connection c(card.ReaderName());
    ASSERT_EQ(c.Result(), SCARD_S_SUCCESS);
    EXPECT_EQ(c.Transmit(kSelectV6), "9000");

    auto blocked = std::async(std::launch::async, [&c] { return c.Transmit(kSelectV6); });
    // No ASSERT from here until the card is out: the futures' destructors would wait for the blocked calls.
    // The transmit must have reached the driver before the second call is made, or the second one may be
    // served first.
    EXPECT_EQ(blocked.wait_for(std::chrono::seconds(1)), std::future_status::timeout);
    Connection direct(card.ReaderName(), SCARD_SHARE_DIRECT);
    EXPECT_EQ(direct.Result(), SCARD_S_SUCCESS);
    auto attribute = std::async(std::launch::async, [&direct] { return direct.VendorName(); });
    EXPECT_EQ(attribute.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "pcscd served another call of the reader while its driver waited";

    card.Remove();
    EXPECT_EQ(blocked.get(), "") << "a successful exchange with an empty response";
    EXPECT_THAT(attribute.get(), HasSubstr("ERR"));
    EXPECT_EQ(c.Transmit(kSelectV6), "ERR " + std::string(pcsc_stringify_error(SCARD_W_REMOVED_CARD)));
    EXPECT_EQ(Connection(card.ReaderName()).Result(), SCARD_E_NO_SMARTCARD);
}

TEST_F(VirtualCardBehindPcscd, BadProfileIsReportedWithItsField) {
    std::ofstream(dir_ / "bad.json")
        << R"({"atr": "3B7F96000080318065B085040120F20002829000", "secrets": {"pin": {}}})";
    try {
        VirtualCard card(dir_ / "bad.json", dir_ / "state.json");
        FAIL() << "started";
    } catch (const VirtualCardError& e) {
        EXPECT_THAT(e.what(), HasSubstr("secrets.pin.value: is missing"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "state.json"));
}

TEST_F(VirtualCardBehindPcscd, SecondCardInTheSameReaderIsRefused) {
    const auto profile = Write(MakeHpcProfile(kV6Atr));
    VirtualCard first(profile, {});
    EXPECT_THROW(VirtualCard second(profile, {}), VirtualCardError);
    Connection c(first.ReaderName());
    EXPECT_EQ(c.Transmit(kSelectV6), "9000");
}

TEST_F(VirtualCardBehindPcscd, CardOfATestThatDiesIsRemoved) {
    // The card goes with the process that started it, even one killed before it could take the card out, so
    // that the next test finds the reader empty.
    const auto profile = Write(MakeHpcProfile(kV6Atr));
    const pid_t starter = ::fork();
    if (starter == 0) {
        try {
            VirtualCard card(profile, {});
            ::raise(SIGKILL);
        } catch (...) {
        }
        std::_Exit(1);
    }
    ASSERT_GT(starter, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the card was never inserted";
    EXPECT_TRUE(WaitForCard(VirtualReaderName(0), false, std::chrono::seconds(5)));
}

} // namespace
} // namespace kalvo::sim
