// The simulated middleware's parts without a reader: its card commands against the virtual card in process,
// its certificate objects, and the module's function list, initialisation and locking as a program loads it.
#include "certificate_objects.h"
#include "hpc_applet.h"
#include "hpc_card.h"
#include "virtual_card.h"

#include <PCSC/pcsclite.h>
#include <cstring>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace kalvo::gclib {
namespace {

using ::testing::ElementsAre;

// Drives the simulated middleware from three sides. The applet tests send PIN, file and select
// commands through an ApduChannel into a card object in the same process, so counters and files
// live in that card and carry over from one command to the next within a test. The recognition,
// status word and certificate tests call conversion functions directly, with certificates
// generated on the spot. The module tests load the built library with dlopen and reach it through
// its function list, where C_Initialize has to come before other calls can succeed. Card values
// and expected counts follow from the profile that MakeHpcProfile builds.
constexpr const char* kV6Atr = "3B7F96000080318065B085040120F20002829000";

// Takes the characters without a terminating NUL, so a PIN has exactly its digits and a UTF-8 name
// keeps its bytes unchanged for comparing with a label.
Bytes FromText(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The virtual card behind an ApduChannel; a pulled card answers every command with PC/SC's removed-card
// error.
class InProcessChannel : public ApduChannel {
public:
    // Keeps only a reference, so the card has to outlive the channel.
    explicit InProcessChannel(sim::HpcCard& card) : card_(card) {}
    ApduResponse Transmit(const Bytes& command) override {
        ApduResponse r;
        // Checked before the card sees the command, so a pulled card's counters and files stay as
        // they were.
        if (pulled) {
            r.transportError = SCARD_W_REMOVED_CARD;
            return r;
        }
        const Bytes answer = card_.Process(command);
        // Splits the answer into data and the two status bytes at its end; the card must return at
        // least those two, or the range would be invalid. An answer of just 63 C2 gives empty data
        // and sw 0x63C2.
        r.data.assign(answer.begin(), answer.end() - 2);
        r.sw = static_cast<std::uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
        return r;
    }
    // Public so that a test can pull the card midway, after the application was selected.
    bool pulled = false;

private:
    sim::HpcCard& card_;
};

// Each case on a card that answers as T=0 (61 xx, 6C xx) and as T=1 (data at once).
class Applet : public ::testing::TestWithParam<sim::AnswerStyle> {
protected:
    // Members are built in the order they are declared: the card, the channel that refers to it,
    // then the applet that uses the channel. Reordering the declarations would break this. The
    // check is an EXPECT because ASSERT returns from the function, which a constructor doesn't
    // allow.
    Applet() : card_(sim::MakeHpcProfile(kV6Atr, GetParam())), channel_(card_), applet_(channel_, "6") {
        EXPECT_EQ(applet_.SelectApplication(), CKR_OK);
    }
    // Returns the value after a non-fatal check, since ASSERT works only in functions returning
    // void. If the read fails, the caller goes on with a default SecretInfo and its own checks
    // report that as well.
    SecretInfo Read(Secret s) {
        SecretInfo info;
        EXPECT_EQ(applet_.ReadSecret(s, info), CKR_OK);
        return info;
    }
    sim::HpcCard card_;
    InProcessChannel channel_;
    HpcApplet applet_;
};

TEST_P(Applet, ReadsEachSecretsCountersStateAndLengthLimits) {
    struct Row {
        Secret secret;
        int tries, limit;
        bool activated;
        int min, max;
    };
    // The SPIN has its full three tries although it isn't activated, so the state can't be
    // inferred from the counter. Equal minimum and maximum mean a fixed length; among these only
    // the PIN has a range, 4 to 8.
    const Row rows[] = {{Secret::Pin, 3, 3, true, 4, 8},
                        {Secret::Puk, 10, 10, true, 8, 8},
                        {Secret::Spin, 3, 3, false, 6, 6},
                        {Secret::Tpin, 3, 3, true, 8, 8}};
    for (const Row& row : rows) {
        const SecretInfo info = Read(row.secret);
        EXPECT_EQ(info.triesLeft, row.tries);
        EXPECT_EQ(info.tryLimit, row.limit);
        EXPECT_EQ(info.Activated(), row.activated);
        EXPECT_EQ(info.minLength, row.min);
        EXPECT_EQ(info.maxLength, row.max);
    }
}

TEST_P(Applet, WrongPinsCountDownToABlockThatOnlyThePukLifts) {
    // Three wrong tries leave 2, 1 and 0. Even the one that uses up the last try is reported as
    // incorrect; the locked answer comes only with the next attempt, which fails although 1234 is
    // the right PIN.
    for (int left = 2; left >= 0; --left) {
        EXPECT_EQ(applet_.Verify(Secret::Pin, FromText("0000")), CKR_PIN_INCORRECT);
        EXPECT_EQ(Read(Secret::Pin).triesLeft, left);
    }
    EXPECT_EQ(applet_.Verify(Secret::Pin, FromText("1234")), CKR_PIN_LOCKED);
    // A wrong PUK costs one of its own tries, 10 to 9, and leaves the PIN blocked. The right one
    // sets the new PIN and brings its counter back to 3.
    EXPECT_EQ(applet_.Unblock(FromText("87654321"), FromText("4321")), CKR_PIN_INCORRECT);
    EXPECT_EQ(Read(Secret::Puk).triesLeft, 9);
    EXPECT_EQ(applet_.Unblock(FromText("12345678"), FromText("4321")), CKR_OK);
    EXPECT_EQ(Read(Secret::Pin).triesLeft, 3);
    EXPECT_EQ(applet_.Verify(Secret::Pin, FromText("4321")), CKR_OK);
}

TEST_P(Applet, TheTpinActivatesTheSpinOnceAndIsUsedUp) {
    // The same kind of refusal has two meanings: a SPIN not yet activated is reported as not
    // initialised, a used TPIN as expired. The order matters, as the successful activation in the
    // middle uses up the TPIN; the wrong TPIN before it costs only one try, 3 to 2.
    EXPECT_EQ(applet_.Verify(Secret::Spin, FromText("000000")), CKR_USER_PIN_NOT_INITIALIZED);
    EXPECT_EQ(applet_.ActivateSpin(FromText("11111111"), FromText("112233")), CKR_PIN_INCORRECT);
    EXPECT_EQ(Read(Secret::Tpin).triesLeft, 2);
    EXPECT_EQ(applet_.ActivateSpin(FromText("24681357"), FromText("112233")), CKR_OK);
    EXPECT_TRUE(Read(Secret::Spin).Activated());
    EXPECT_EQ(applet_.Verify(Secret::Spin, FromText("112233")), CKR_OK);
    EXPECT_EQ(applet_.Verify(Secret::Tpin, FromText("24681357")), CKR_PIN_EXPIRED);
    EXPECT_EQ(applet_.ActivateSpin(FromText("24681357"), FromText("556677")), CKR_FUNCTION_FAILED);
}

TEST_P(Applet, ChangeNeedsTheOldValue) {
    // The refused change must leave 1234 in force, which the second change shows by using it as
    // the old value. After that the old PIN has to fail, so the value was replaced and not added.
    EXPECT_EQ(applet_.Change(Secret::Pin, FromText("9999"), FromText("5678")), CKR_PIN_INCORRECT);
    EXPECT_EQ(applet_.Change(Secret::Pin, FromText("1234"), FromText("5678")), CKR_OK);
    EXPECT_EQ(applet_.Verify(Secret::Pin, FromText("5678")), CKR_OK);
    EXPECT_EQ(applet_.Verify(Secret::Pin, FromText("1234")), CKR_PIN_INCORRECT);
}

TEST_P(Applet, FilesAreReadWholeWhateverTheirSizeAndMissingOnesSaySo) {
    sim::CardProfile profile = sim::MakeHpcProfile(kV6Atr, GetParam());
    // Around the 224-byte chunk and READ BINARY's 256-byte answers.
    const std::size_t sizes[] = {0, 1, 223, 224, 225, 256, 448, 1000};
    // The eight sizes get the file ids C000 to C007, which leaves C0FF free for the missing file
    // below.
    std::uint16_t fid = 0xC000;
    for (std::size_t n : sizes) {
        sim::CardFile f;
        f.fid = fid++;
        // The byte pattern steps by 7 so that a 224-byte chunk read twice is noticed: byte 224 is
        // 32 higher than byte 0 (224 * 7 = 1568, which is 32 modulo 256). Adding n makes the start
        // differ between most sizes.
        for (std::size_t i = 0; i < n; ++i)
            f.data.push_back(static_cast<std::uint8_t>(i * 7 + n));
        profile.files.push_back(f);
    }
    // A card of its own, made once the profile holds all the files. The fixture selected the
    // application on another card, so ReadFile is expected to work here without a
    // SelectApplication by the test.
    sim::HpcCard card(profile);
    InProcessChannel channel(card);
    HpcApplet applet(channel, "6");
    for (const sim::CardFile& f : profile.files) {
        Bytes content;
        EXPECT_EQ(applet.ReadFile(f.fid, content), CKR_OK) << f.data.size();
        EXPECT_EQ(content, Bytes(f.data.begin(), f.data.end())) << f.data.size();
    }
    Bytes content;
    EXPECT_EQ(applet.ReadFile(0xC0FF, content), CKR_OBJECT_HANDLE_INVALID);
}

TEST_P(Applet, APulledCardIsARemovedDevice) {
    // Set after the fixture's constructor has selected the application, so the removal hits a
    // working applet. The transport error must win over any reading of the status word, which
    // stays unset.
    channel_.pulled = true;
    SecretInfo info;
    EXPECT_EQ(applet_.Verify(Secret::Pin, FromText("1234")), CKR_DEVICE_REMOVED);
    EXPECT_EQ(applet_.ReadSecret(Secret::Pin, info), CKR_DEVICE_REMOVED);
    Bytes content;
    EXPECT_EQ(applet_.ReadFile(0xC000, content), CKR_DEVICE_REMOVED);
}

// The lambda names the instances T0 and T1 in the test output; gtest requires these names to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(AnswerStyles, Applet, ::testing::Values(sim::AnswerStyle::T0, sim::AnswerStyle::T1),
                         [](const auto& p) { return p.param == sim::AnswerStyle::T0 ? "T0" : "T1"; });

// A plain TEST doesn't use the fixture class of the same name, so the card, channel and applet are
// built here. The last check selects with version 6 on the same version 2 card, which must be
// refused as an unknown token.
TEST(Applet, Version2CardsUseTheirOwnApplicationAndReferences) {
    sim::HpcCard card(sim::MakeHpcProfile("3B2B0000640E3E02F031800E9000"));
    InProcessChannel channel(card);
    HpcApplet applet(channel, "2");
    ASSERT_EQ(applet.SelectApplication(), CKR_OK);
    EXPECT_EQ(applet.Verify(Secret::Puk, FromText("12345678")), CKR_OK);
    EXPECT_EQ(applet.ActivateSpin(FromText("24681357"), FromText("112233")), CKR_OK);
    EXPECT_EQ(HpcApplet(channel, "6").SelectApplication(), CKR_TOKEN_NOT_RECOGNIZED);
}

// A card that answers every command and every GET RESPONSE with 61 xx, for ever: with data each time, or
// with none. The call ends within the receive buffer's size (256 bytes) with an error, instead of following
// the chain until the card is pulled; after a bound far above that, the channel ends the chain itself so that
// a failing test does not hang.
class EndlessChain : public ApduChannel {
public:
    explicit EndlessChain(std::size_t chunk) : chunk_(chunk) {}
    ApduResponse Transmit(const Bytes& command) override {
        ApduResponse r;
        // The first 10000 commands are answered; the next one gets a transport error, which ends
        // even a caller that would follow the chain without limit.
        if (++transmits > kGiveUp) {
            r.transportError = SCARD_E_NOT_TRANSACTED;
            return r;
        }
        // 0xC0 in the second byte is the GET RESPONSE instruction; the size is checked first so
        // that a shorter command isn't read past its end. Other commands get 61 xx without data,
        // so the bytes received come from GET RESPONSE alone.
        if (command.size() > 1 && command[1] == 0xC0) {
            ++getResponses;
            r.data.assign(chunk_, 0xAB);
        }
        // The low byte announces the chunk size: 16 gives 0x6110, 255 gives 0x61FF and 0 gives
        // 0x6100.
        r.sw = static_cast<std::uint16_t>(0x6100 | (chunk_ & 0xFF));
        return r;
    }
    static constexpr int kGiveUp = 10000;
    int transmits = 0;
    int getResponses = 0;

private:
    std::size_t chunk_;
};

TEST(Applet, AnEndlessResponseChainEndsAtTheReceiveBuffersSize) {
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{255}}) {
        SCOPED_TRACE(chunk);
        EndlessChain channel(chunk);
        HpcApplet applet(channel, "6");
        SecretInfo info;
        EXPECT_EQ(applet.ReadSecret(Secret::Pin, info), CKR_DEVICE_ERROR);
        // Each GET RESPONSE brings `chunk` bytes; one that brings none ends the chain at once.
        const int most = chunk == 0 ? 1 : static_cast<int>((256 + chunk - 1) / chunk);
        // Compared before the next two calls, because the channel's counters keep adding up.
        EXPECT_EQ(channel.getResponses, most);
        EXPECT_EQ(applet.SelectApplication(), CKR_TOKEN_NOT_RECOGNIZED);
        Bytes content;
        EXPECT_EQ(applet.ReadFile(0xC000, content), CKR_DEVICE_ERROR);
        // Three calls, each allowed one command and up to `most` GET RESPONSEs: with a chunk of 16
        // that is at most 3 * 17 = 51 transmissions.
        EXPECT_LT(channel.transmits, 3 * (most + 1) + 1);
    }
}

TEST(Recognition, OnlyTheFiveHealthProfessionalAtrsMakeTokens) {
    const struct {
        const char* atr;
        std::optional<std::string> version;
    } rows[] = {{"3B2B0000640E3E02F031800E9000", "2"},
                {"3B3B940000640E3E02F031800E9000", "3"},
                {"3B7F96000080318065B085040120F20002829000", "6"},
                {"3B7F96000080318065B085040120120002829000", "6"},
                {"3B88800100000211778191007D", "6"},
                {"3B7F96000080318065B085040120F20001829000", std::nullopt},
                {"3B1696417374726964", std::nullopt}};
    for (const auto& row : rows)
        EXPECT_EQ(HpcVersionOfAtr(*sim::ParseHex(row.atr)), row.version) << row.atr;
}

TEST(StatusWords, MapToWhatAPkcs11CallerExpects) {
    const struct {
        std::uint16_t sw;
        bool user;
        CK_RV rv;
    } rows[] = {{0x9000, true, CKR_OK},
                {0x63C2, true, CKR_PIN_INCORRECT},
                {0x63C0, false, CKR_PIN_INCORRECT},
                {0x6983, true, CKR_PIN_LOCKED},
                {0x6984, true, CKR_USER_PIN_NOT_INITIALIZED},
                {0x6984, false, CKR_PIN_EXPIRED},
                {0x6985, false, CKR_FUNCTION_FAILED},
                {0x6A80, true, CKR_PIN_INVALID},
                {0x6F00, true, CKR_DEVICE_ERROR}};
    for (const auto& row : rows)
        EXPECT_EQ(PinCommandResult(row.sw, row.user), row.rv) << std::hex << row.sw;
    EXPECT_EQ(TransportResult(SCARD_W_REMOVED_CARD), CKR_DEVICE_REMOVED);
    EXPECT_EQ(TransportResult(SCARD_E_NO_SMARTCARD), CKR_DEVICE_REMOVED);
    EXPECT_EQ(TransportResult(SCARD_E_NO_SERVICE), CKR_DEVICE_ERROR);
}

// ---- Certificate objects ----

Bytes MakeCertificate(const std::string& commonName) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 42);
    // Points into the certificate, so adding the entry changes the subject directly and the name
    // mustn't be freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // Copies the name, so it must come after the CN was added. Issuer and subject are then equal,
    // as in a self-signed certificate.
    X509_set_issuer_name(cert.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    // The signature covers the fields set above, so any further change to them has to go before
    // this line.
    X509_sign(cert.get(), key.get(), EVP_sha256());
    // A null pointer makes i2d_X509 allocate the buffer itself, which then has to be released with
    // OPENSSL_free once the bytes are copied.
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert.get(), &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

CK_ULONG UlongOf(const Attributes& a, CK_ATTRIBUTE_TYPE type) {
    CK_ULONG v = 0;
    // Copies the bytes instead of casting the pointer, so alignment doesn't matter. The attribute
    // must hold at least sizeof(CK_ULONG) bytes.
    std::memcpy(&v, a.at(type).data(), sizeof v);
    return v;
}

TEST(CertificateObject, CarriesTheCertificateWithItsNameAsLabelAndItsFileAsId) {
    const Bytes der = MakeCertificate("Žiga Kovačič");
    const Attributes a = CertificateAttributes(der, 0xC001);
    EXPECT_EQ(UlongOf(a, CKA_CLASS), CKO_CERTIFICATE);
    EXPECT_EQ(UlongOf(a, CKA_CERTIFICATE_TYPE), CKC_X_509);
    EXPECT_EQ(a.at(CKA_VALUE), der);
    EXPECT_EQ(a.at(CKA_LABEL), FromText("Žiga Kovačič"));
    // The file id becomes two bytes, high byte first. The serial number is the whole DER INTEGER,
    // tag 02 and length 01 before the value 42, and not the bare number.
    EXPECT_THAT(a.at(CKA_ID), ElementsAre(0xC0, 0x01));
    EXPECT_EQ(a.at(CKA_SERIAL_NUMBER), (Bytes{0x02, 0x01, 42}));
    EXPECT_FALSE(a.at(CKA_SUBJECT).empty());
}

TEST(CertificateObject, AFileThatIsNoCertificateIsStillListedByItsFileId) {
    // The header announces three content bytes but only one follows, so parsing must fail. The raw
    // bytes are still kept as the value, the label falls back to the file id in hex, and the
    // subject is absent, not empty.
    const Attributes a = CertificateAttributes({0x30, 0x03, 0x01}, 0xC100);
    EXPECT_EQ(a.at(CKA_LABEL), FromText("Certificate C100"));
    EXPECT_EQ(a.count(CKA_SUBJECT), 0u);
    EXPECT_EQ(a.at(CKA_VALUE), (Bytes{0x30, 0x03, 0x01}));
}

TEST(CertificateObject, TemplatesMatchOnEqualValuesOnly) {
    const Attributes a = CertificateAttributes(MakeCertificate("A"), 0xC000);
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE, key = CKO_PRIVATE_KEY;
    CK_BYTE id[] = {0xC0, 0x00}, otherId[] = {0xC0, 0x01};
    CK_ATTRIBUTE byClass{CKA_CLASS, &certificate, sizeof certificate};
    CK_ATTRIBUTE byKeyClass{CKA_CLASS, &key, sizeof key};
    CK_ATTRIBUTE byId{CKA_ID, id, sizeof id};
    CK_ATTRIBUTE byOtherId{CKA_ID, otherId, sizeof otherId};
    // Points at the right id but gives a length of 1, so a matching prefix mustn't count as equal.
    CK_ATTRIBUTE byShortId{CKA_ID, id, 1};
    CK_ATTRIBUTE byUnknown{CKA_MODULUS, id, sizeof id};
    CK_ATTRIBUTE both[] = {byClass, byId};
    // An empty template matches every object; with several attributes all have to match.
    EXPECT_TRUE(Matches(a, nullptr, 0));
    EXPECT_TRUE(Matches(a, both, 2));
    EXPECT_FALSE(Matches(a, &byKeyClass, 1));
    EXPECT_FALSE(Matches(a, &byOtherId, 1));
    EXPECT_FALSE(Matches(a, &byShortId, 1));
    EXPECT_FALSE(Matches(a, &byUnknown, 1));
}

TEST(CertificateObject, AttributeCopyAnswersSizesShortBuffersAndUnknownTypes) {
    const Attributes a = CertificateAttributes(MakeCertificate("Label"), 0xC000);
    CK_BYTE small[2];
    CK_BYTE id[8];
    // Four cases in one call: a null pointer that asks for the size, a 2-byte buffer for the
    // 5-byte label, an attribute the object lacks, and a buffer that is large enough.
    CK_ATTRIBUTE t[] = {{CKA_VALUE, nullptr, 0},
                        {CKA_LABEL, small, sizeof small},
                        {CKA_MODULUS, nullptr, 0},
                        {CKA_ID, id, sizeof id}};
    const CK_RV rv = CopyAttributes(a, t, 4);
    // Two attributes fail for different reasons, and PKCS#11 lets the module return either code,
    // so both are accepted.
    EXPECT_TRUE(rv == CKR_BUFFER_TOO_SMALL || rv == CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(t[0].ulValueLen, a.at(CKA_VALUE).size());
    EXPECT_EQ(t[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(t[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    // The attributes after a failing one are still copied.
    ASSERT_EQ(t[3].ulValueLen, 2u);
    EXPECT_THAT((Bytes{id[0], id[1]}), ElementsAre(0xC0, 0x00));
}

// ---- The module as a program loads it ----

class Module : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_LOCAL keeps the module's symbols out of the lookup for other libraries, so it is
        // reached through this handle. A failed ASSERT skips the test body, but TearDown still
        // runs.
        handle_ = dlopen(GCLIB_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
        ASSERT_NE(get, nullptr);
        ASSERT_EQ(get(&f_), CKR_OK);
    }
    void TearDown() override {
        // Null if SetUp failed early. The result is ignored, since a test may have finalised the
        // module already or never initialised it. This has to come before dlclose, because the
        // function list lies in the module's memory.
        if (f_ != nullptr)
            f_->C_Finalize(nullptr);
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    void* handle_ = nullptr;
    CK_FUNCTION_LIST* f_ = nullptr;
};

TEST_F(Module, ExportsOnlyTheFunctionList) {
    // C_Initialize can be called through the list, yet looking it up by name must find nothing.
    EXPECT_EQ(dlsym(handle_, "C_Initialize"), nullptr);
    EXPECT_EQ(f_->version.major, 2);
}

TEST_F(Module, AnswersNothingBeforeItIsInitialised) {
    CK_ULONG count = 0;
    EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f_->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(f_->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
}

TEST_F(Module, RefusesMalformedInitialisationArguments) {
    CK_C_INITIALIZE_ARGS partial{};
    // Just one of the four mutex callbacks is set; PKCS#11 wants all or none. The two refused
    // calls must also leave the module uninitialised, or the last one would answer that it already
    // is.
    partial.CreateMutex = [](void**) -> CK_RV { return CKR_OK; };
    EXPECT_EQ(f_->C_Initialize(&partial), CKR_ARGUMENTS_BAD);
    CK_C_INITIALIZE_ARGS reserved{};
    int anything = 0;
    reserved.pReserved = &anything;
    EXPECT_EQ(f_->C_Initialize(&reserved), CKR_ARGUMENTS_BAD);
    CK_C_INITIALIZE_ARGS osLocking{};
    osLocking.flags = CKF_OS_LOCKING_OK;
    EXPECT_EQ(f_->C_Initialize(&osLocking), CKR_OK);
}

// held goes up on lock and down on unlock, and maxHeld keeps its highest value: 1 means the lock
// was never taken again while held, and a nested lock would make it 2.
struct MutexCalls {
    int created = 0, destroyed = 0, locked = 0, unlocked = 0, held = 0, maxHeld = 0;
};
// Global because the callbacks are plain C function pointers, so their lambdas can't capture
// anything.
MutexCalls g_calls;

CK_C_INITIALIZE_ARGS CountingCallbacks(CK_FLAGS flags) {
    // Starts the counts afresh, so call this before C_Initialize; calling it while the module is
    // in use would lose the balance of locks and unlocks.
    g_calls = {};
    CK_C_INITIALIZE_ARGS args{};
    args.CreateMutex = [](void** m) -> CK_RV {
        ++g_calls.created;
        *m = &g_calls;
        return CKR_OK;
    };
    args.DestroyMutex = [](void*) -> CK_RV {
        ++g_calls.destroyed;
        return CKR_OK;
    };
    args.LockMutex = [](void*) -> CK_RV {
        ++g_calls.locked;
        g_calls.maxHeld = std::max(g_calls.maxHeld, ++g_calls.held);
        return CKR_OK;
    };
    args.UnlockMutex = [](void*) -> CK_RV {
        ++g_calls.unlocked;
        --g_calls.held;
        return CKR_OK;
    };
    args.flags = flags;
    return args;
}

TEST_F(Module, UsesTheApplicationsMutexWhenItMayNotUseTheSystems) {
    // Callbacks without CKF_OS_LOCKING_OK oblige the module to use them.
    CK_C_INITIALIZE_ARGS args = CountingCallbacks(0);
    ASSERT_EQ(f_->C_Initialize(&args), CKR_OK);
    CK_ULONG count = 0;
    EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    // No such slot, so this takes the error path, which must release the mutex too; the equal lock
    // and unlock counts below would show if it didn't.
    EXPECT_EQ(f_->C_OpenSession(100000, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(g_calls.created, 1);
    EXPECT_GE(g_calls.locked, 2);
    EXPECT_EQ(g_calls.locked, g_calls.unlocked);
    EXPECT_EQ(g_calls.maxHeld, 1);
    ASSERT_EQ(f_->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(g_calls.destroyed, 1);
    EXPECT_EQ(g_calls.locked, g_calls.unlocked);
}

TEST_F(Module, UsesItsOwnLockWhenTheSystemsIsAllowed) {
    // With both callbacks and CKF_OS_LOCKING_OK given, PKCS#11 leaves the choice to the module;
    // the zero counts show that it doesn't touch the callbacks.
    CK_C_INITIALIZE_ARGS args = CountingCallbacks(CKF_OS_LOCKING_OK);
    ASSERT_EQ(f_->C_Initialize(&args), CKR_OK);
    CK_ULONG count = 0;
    EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(g_calls.created, 0);
    EXPECT_EQ(g_calls.locked, 0);
}

TEST_F(Module, FunctionsItDoesNotOfferSaySo) {
    ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    CK_BYTE buffer[16];
    CK_ULONG length = sizeof buffer;
    // Session 1 was never opened and some pointers are null, yet the answer must be that the
    // function isn't supported, not that an argument is bad.
    EXPECT_EQ(f_->C_SignInit(1, &mechanism, 1), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(f_->C_Sign(1, buffer, 1, buffer, &length), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(f_->C_GenerateRandom(1, buffer, sizeof buffer), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(f_->C_InitToken(0, buffer, 4, buffer), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(f_->C_CreateObject(1, nullptr, 0, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(f_->C_WaitForSlotEvent(0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(Module, UnknownSessionsAndSlotsAreRefused) {
    // Needed first, as otherwise the calls would answer that the module isn't initialised. No
    // session is opened, so handle 77 is unknown, and the PIN calls must stop at the handle.
    ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
    CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
    CK_SESSION_INFO info;
    CK_TOKEN_INFO token;
    EXPECT_EQ(f_->C_Login(77, CKU_USER, pin, 4), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f_->C_InitPIN(77, pin, 4), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f_->C_GetSessionInfo(77, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f_->C_GetTokenInfo(100000, &token), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(f_->C_CloseSession(77), CKR_SESSION_HANDLE_INVALID);
}

} // namespace
} // namespace kalvo::gclib
