// Token storage against the scripted fake module: start-up fallbacks, slots, certificate search, PIN calls.
#include "fake_module_fixture.h"
#include "token_error.h"

#include <chrono>
#include <gmock/gmock.h>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace kalvo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---- return-value names ----------------------------------------------------------------------------

struct CkrCase {
    CK_RV rv;
    const char* text;
};

class CkrTextTest : public ::testing::TestWithParam<CkrCase> {};

// Values without a name are written as "#" and the unsigned decimal number, so that an unknown
// code still reaches the reader of a message.
TEST_P(CkrTextTest, NamesStandardValuesAndNumbersTheOthers) {
    EXPECT_EQ(CkrText(GetParam().rv), GetParam().text);
}

// Several numbers sit right beside a named one to catch a table that is off by one: 0x1A1 has a
// name and 0x1A2 gives "#418". 0x80000001 must give "#2147483649", which a signed 32-bit
// conversion would print as a negative number.
INSTANTIATE_TEST_SUITE_P(Values, CkrTextTest,
                         ::testing::Values(CkrCase{0x000, "CKR_OK"}, CkrCase{0x001, "CKR_CANCEL"},
                                           CkrCase{0x0A0, "CKR_PIN_INCORRECT"},
                                           CkrCase{0x0F0, "CKR_UNWRAPPING_KEY_HANDLE_INVALID"},
                                           CkrCase{0x191, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
                                           CkrCase{0x1A1, "CKR_MUTEX_NOT_LOCKED"},
                                           CkrCase{0x1B5, "CKR_EXCEEDED_MAX_ITERATIONS"},
                                           CkrCase{0x1B9, "CKR_PUBLIC_KEY_INVALID"}, CkrCase{0x1C0, "#448"},
                                           CkrCase{0x200, "CKR_FUNCTION_REJECTED"},
                                           CkrCase{0x80000000, "CKR_VENDOR_DEFINED"}, CkrCase{0x004, "#4"},
                                           CkrCase{0x00B, "#11"}, CkrCase{0x1A2, "#418"},
                                           CkrCase{0x80000001, "#2147483649"}));

// The message puts the code through CkrText, so 0x4242 appears as "#16962", while ReturnValue()
// keeps the raw number for callers that choose by it.
TEST(TokenErrorText, FollowsThePattern) {
    TokenError e(CKR_PIN_INCORRECT, "C_Login");
    EXPECT_STREQ(e.what(), "PKCS#11 error CKR_PIN_INCORRECT in function C_Login");
    EXPECT_EQ(e.ReturnValue(), CKR_PIN_INCORRECT);
    EXPECT_STREQ(TokenError(0x4242, "C_SetPIN").what(), "PKCS#11 error #16962 in function C_SetPIN");
}

// ---- module start-up ---------------------------------------------------------------------------------

struct Attempt {
    // True when C_Initialize got a null pointer instead of an argument structure. There are then
    // no callbacks or flags to look at, so kNull leaves the others false and 0.
    bool Null;
    bool Callbacks;
    CK_FLAGS Flags;
    bool operator==(const Attempt&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Attempt. Without it, a failed comparison would list raw bytes.
void PrintTo(const Attempt& a, std::ostream* os) {
    *os << (a.Null ? "null" : a.Callbacks ? "callbacks" : "no callbacks") << " flags " << a.Flags;
}

// These four are the fallback order, from the most demanding request to the least: own mutex
// callbacks, the system's locking alone, no locking at all, and last no arguments.
constexpr Attempt kWithCallbacks{false, true, CKF_OS_LOCKING_OK};
constexpr Attempt kOsLocking{false, false, CKF_OS_LOCKING_OK};
constexpr Attempt kNoLocking{false, false, 0};
constexpr Attempt kNull{true, false, 0};

// The fake module gives the answers in order and CKR_OK once they run out; with three refusals
// listed, the fourth attempt succeeds. The field fatalCode is compared only when opens is false.
struct InitCase {
    const char* name;
    std::vector<CK_RV> answers;
    std::vector<Attempt> attempts;
    bool opens;
    CK_RV fatalCode;
};

class InitializeTest : public FakeModuleTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitializeTest, FallsBackInOrderAndAcceptsOnlyUsableAnswers) {
    const InitCase& c = GetParam();
    Fake->InitializeAnswers = c.answers;
    if (c.opens) {
        ASSERT_NO_THROW(Access.ReopenTokenStorage(ModulePath()));
        EXPECT_TRUE(Access.TokenStorage->Opened());
    } else {
        try {
            Access.ReopenTokenStorage(ModulePath());
            FAIL() << "no error";
        } catch (const ModuleError& e) {
            EXPECT_STREQ(e.what(), "PKCS#11 provider DLL function returned fatal error");
            // The error carries the answer to the last attempt, which is the one that ended the
            // fallback.
            EXPECT_EQ(e.Code(), c.fatalCode);
        }
        // A failed opening still leaves a storage object behind, so callers can ask Opened()
        // without testing the pointer first.
        ASSERT_TRUE(Access.TokenStorage);
        EXPECT_FALSE(Access.TokenStorage->Opened());
        EXPECT_TRUE(Fake->CallsOf("C_Finalize").empty()) << "finalised a module it never initialised";
    }
    // Comparing the whole sequence catches a skipped step, a repeated one and an attempt made
    // after the module had already accepted.
    std::vector<Attempt> seen;
    for (const fakep11::Call& call : Fake->CallsOf("C_Initialize")) {
        seen.push_back({call.ArgsNull, call.Callbacks, call.Flags});
    }
    EXPECT_EQ(seen, c.attempts);
}

// CKR_CANT_LOCK and CKR_ARGUMENTS_BAD move on to the next attempt, in any mixture.
// CKR_CRYPTOKI_ALREADY_INITIALIZED counts as success at once, and CKR_HOST_MEMORY ends the
// fallback at the first attempt, since asking for less locking would not cure it.
INSTANTIATE_TEST_SUITE_P(
    Answers, InitializeTest,
    ::testing::Values(
        InitCase{"AcceptsCallbacks", {}, {kWithCallbacks}, true, 0},
        InitCase{"CantLockUntilNull",
                 {CKR_CANT_LOCK, CKR_CANT_LOCK, CKR_CANT_LOCK},
                 {kWithCallbacks, kOsLocking, kNoLocking, kNull},
                 true,
                 0},
        InitCase{"ArgumentsBadOnce", {CKR_ARGUMENTS_BAD}, {kWithCallbacks, kOsLocking}, true, 0},
        InitCase{"MixedRefusals",
                 {CKR_CANT_LOCK, CKR_ARGUMENTS_BAD},
                 {kWithCallbacks, kOsLocking, kNoLocking},
                 true,
                 0},
        InitCase{"AlreadyInitialized", {CKR_CRYPTOKI_ALREADY_INITIALIZED}, {kWithCallbacks}, true, 0},
        InitCase{"RefusesEvenNull",
                 {CKR_CANT_LOCK, CKR_CANT_LOCK, CKR_CANT_LOCK, CKR_CANT_LOCK},
                 {kWithCallbacks, kOsLocking, kNoLocking, kNull},
                 false,
                 CKR_CANT_LOCK},
        InitCase{"OtherFailureStopsFallback", {CKR_HOST_MEMORY}, {kWithCallbacks}, false, CKR_HOST_MEMORY}),
    [](const auto& p) { return std::string(p.param.name); });

// The version is checked after C_Initialize has succeeded, so this refusal has something to undo:
// exactly one C_Finalize, with the count back at 0. The refused initialisations above must not
// finalise at all.
TEST_F(FakeModuleTest, CryptokiVersionOneIsFatalAndFinalisesWhatItInitialised) {
    Fake->CryptokiMajor = 1;
    try {
        Access.ReopenTokenStorage(ModulePath());
        FAIL() << "no error";
    } catch (const ModuleError& e) {
        EXPECT_STREQ(e.what(), "PKCS#11 provider DLL function returned fatal error");
        EXPECT_EQ(e.Code(), CKR_FUNCTION_NOT_SUPPORTED);
    }
    EXPECT_EQ(Fake->CallsOf("C_Finalize").size(), 1u);
    EXPECT_EQ(Fake->InitializedCount, 0);
    EXPECT_EQ(Access.TokenStorage->SlotCount(), 0);
    // The failed storage stays in place but counts as not opened, so a session is refused by the
    // token layer itself.
    try {
        Access.OpenTokenSession(0, true);
        FAIL() << "no error";
    } catch (const StorageError& e) {
        EXPECT_STREQ(e.what(), "PKCS#11 storage is not opened");
    }
}

struct LoadCase {
    const char* name;
    std::string path;
    // This answer matters only to the fake module. The other two libraries fail before a function
    // list can be asked for, so their cases leave it at CKR_OK.
    CK_RV functionListRv;
    const char* text;
};

class LoadTest : public FakeModuleTest, public ::testing::WithParamInterface<LoadCase> {};

// A library without the export and one whose C_GetFunctionList fails give the same text, because
// neither yields a usable function list. A file that cannot be loaded has a text of its own.
TEST_P(LoadTest, UnusableLibrariesGiveTheModuleTexts) {
    Fake->GetFunctionListRv = GetParam().functionListRv;
    try {
        Access.ReopenTokenStorage(GetParam().path);
        FAIL() << "no error";
    } catch (const ModuleError& e) {
        EXPECT_STREQ(e.what(), GetParam().text);
    }
    EXPECT_FALSE(Access.TokenStorage->Opened());
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, LoadTest,
    ::testing::Values(LoadCase{"Missing", "libkalvo-no-such-module.so", CKR_OK,
                               "PKCS#11 provider DLL could not be found or loaded"},
                      LoadCase{"NoExport", KALVO_NO_EXPORTS_PATH, CKR_OK,
                               "PKCS#11 provider DLL doesn't export all required functions"},
                      LoadCase{"FunctionListFails", KALVO_FAKE_PKCS11_PATH, CKR_GENERAL_ERROR,
                               "PKCS#11 provider DLL doesn't export all required functions"}),
    [](const auto& p) { return std::string(p.param.name); });

// A module may leave entries of its function list null; each one the token layer calls is checked before the
// module is initialised, so that none is called through a null pointer later (at a session, a PIN, a
// release).
class MissingFunctionTest : public FakeModuleTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingFunctionTest, AnEntryLeftNullIsAModuleThatCannotStart) {
    // A slot with a token and an object gives an opening that wrongly went on something to work
    // with, so that it would show up in the list of calls.
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->Slots[0].Objects = {fakep11::Object{}};
    Fake->MissingFunctions = {GetParam()};
    try {
        Access.ReopenTokenStorage(ModulePath());
        FAIL() << "no error";
    } catch (const ModuleError& e) {
        EXPECT_EQ(e.What(), ModuleError::Kind::NoFunctionList);
        EXPECT_EQ(e.Detail(), GetParam());
        EXPECT_STREQ(e.what(), "PKCS#11 provider DLL doesn't export all required functions");
    }
    EXPECT_FALSE(Access.TokenStorage->Opened());
    // C_GetFunctionList is the one call allowed. Not even C_Initialize may come before the check,
    // since a module that lacks C_Finalize could not be released afterwards.
    ASSERT_EQ(Fake->Calls.size(), 1u) << "called " << Fake->Calls.back().Function;
    EXPECT_EQ(Fake->Calls[0].Function, "C_GetFunctionList");
    // What a window or a command does next with the storage that did not open calls nothing either.
    EXPECT_THROW(Access.OpenTokenSession(0, true), StorageError);
    EXPECT_THROW(Access.TokenLogin(CKU_USER, "1234"), StorageError);
    // Closing, closing again and destroying the storage must be harmless here: with no session and
    // no initialised module there is nothing to release, and the call count stays at 1.
    Access.CloseTokenSession();
    Access.CloseTokenStorage();
    Access.TokenStorage.reset();
    EXPECT_EQ(Fake->Calls.size(), 1u);
}

// C_Logout is not listed because a login is ended by closing the session; the last test of this
// file expects no call of it.
INSTANTIATE_TEST_SUITE_P(Entries, MissingFunctionTest,
                         ::testing::Values("C_Initialize", "C_Finalize", "C_GetInfo", "C_GetSlotList",
                                           "C_GetSlotInfo", "C_GetTokenInfo", "C_OpenSession",
                                           "C_CloseSession", "C_GetSessionInfo", "C_Login", "C_InitPIN",
                                           "C_SetPIN", "C_FindObjectsInit", "C_FindObjects",
                                           "C_FindObjectsFinal", "C_GetAttributeValue"),
                         [](const auto& p) { return std::string(p.param); });

// A module with a thread of its own that outlives C_Finalize runs that thread's code for as long as the
// process lives: once initialised, the module is never unloaded, through any number of openings.
TEST(ModuleLifetime, AnInitialisedModuleStaysLoadedAfterItsRelease) {
    // One round would not be enough: the later ones also show that a module which stayed loaded
    // can be initialised again after its C_Finalize.
    for (int opening = 0; opening < 3; ++opening) {
        TokenAccess access;
        access.ReopenTokenStorage(KALVO_FAKE_PKCS11_LINGERING_PATH);
        ASSERT_TRUE(access.TokenStorage->Opened());
        access.CloseTokenStorage();
        access.TokenStorage.reset();
        // The module's thread wakes every millisecond; in unmapped code it would end the test here.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
#ifndef _WIN32
    // RTLD_NOLOAD returns a handle only if the library is already in the process and does not load
    // it, so a null result means it was unmapped. A handle obtained this way adds a reference,
    // which dlclose gives back.
    void* loaded = dlopen(KALVO_FAKE_PKCS11_LINGERING_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr) << "the module was unloaded";
    if (loaded != nullptr) {
        dlclose(loaded);
    }
#endif
}

// dlerror's text on Linux, GetLastError's code on Windows: either way the loader's reason reaches the error.
TEST_F(FakeModuleTest, AMissingModuleKeepsTheLoadersReason) {
    try {
        Access.ReopenTokenStorage("libkalvo-no-such-module.so");
        FAIL() << "no error";
    } catch (const ModuleError& e) {
        EXPECT_TRUE(e.Code() != 0 || e.Detail().find("libkalvo-no-such-module.so") != std::string::npos)
            << e.Code() << " " << e.Detail();
    }
}

// ---- slots ---------------------------------------------------------------------------------------------

TEST_F(FakeModuleTest, NoSlotsIsAnOpenedEmptyStorage) {
    // A machine without a reader is not an error: the module started, so Opened() is true and the
    // list is simply empty.
    Access.ReopenTokenStorage(ModulePath());
    EXPECT_TRUE(Access.TokenStorage->Opened());
    EXPECT_EQ(Access.TokenStorage->SlotCount(), 0);
}

TEST_F(FakeModuleTest, SlotsKeepModuleOrderAndTrimmedTexts) {
    // The IDs 9 and 2 are out of order on purpose. Position 0 must stay the slot with ID 9,
    // because positions follow the module's list and are not sorted or derived from the ID.
    Fake->Slots = {TokenSlot(9, "HPC-Qualified"), TokenSlot(2, "A B")};
    Fake->Slots[1].Model = "";
    Access.ReopenTokenStorage(ModulePath());
    ASSERT_EQ(Access.TokenStorage->SlotCount(), 2);
    const kalvo::TokenSlot& first = Access.TokenStorage->Slot(0);
    EXPECT_EQ(first.SlotID, 9u);
    EXPECT_TRUE(first.TokenPresent);
    EXPECT_EQ(first.Label, "HPC-Qualified");
    EXPECT_EQ(first.Model, "HPC v6");
    EXPECT_EQ(first.SerialNumber, "0012345678");
    EXPECT_EQ(Access.TokenStorage->Slot(1).Label, "A B");
    EXPECT_EQ(Access.TokenStorage->Slot(1).Model, "");
    // With two slots the valid positions are 0 and 1, so 2 is the first one past the end.
    EXPECT_THROW(Access.TokenStorage->Slot(2), StorageError);
    EXPECT_THROW(Access.TokenStorage->Slot(-1), StorageError);
}

// Blanks and zeros are stripped from the end in any mixture, while the blank inside "A B" stays.
// Stopping at the first zero would leave "A B " with its trailing blank, and stripping blanks
// alone would stop at the final zeros.
TEST(FixedFieldTextTest, DropsTrailingBlanksAndZeros) {
    const unsigned char field[8] = {'A', ' ', 'B', ' ', '\0', ' ', '\0', '\0'};
    EXPECT_EQ(FixedFieldText(field, sizeof field), "A B");
    const unsigned char blank[4] = {' ', ' ', ' ', ' '};
    EXPECT_EQ(FixedFieldText(blank, sizeof blank), "");
}

struct SlotCase {
    const char* name;
    CK_RV slotInfoRv;
    CK_RV tokenInfoRv;
    bool fails;
};

class SlotAnswerTest : public FakeModuleTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotAnswerTest, NoTokenAnswersAreSlotsWithoutTokenOthersFailTheOpening) {
    const SlotCase& c = GetParam();
    // The second slot answers normally. It shows that a slot whose token cannot be read does not
    // keep the slots after it out of the list.
    Fake->Slots = {TokenSlot(1, "HPC-Entry"), TokenSlot(2, "Other")};
    Fake->Slots[0].SlotInfoRv = c.slotInfoRv;
    Fake->Slots[0].TokenInfoRv = c.tokenInfoRv;
    if (c.fails) {
        // A failed slot info comes first, since token info is then not asked. The expected text
        // names C_GetSlotInfo for both queries, so a failure of C_GetTokenInfo is told apart by
        // its code alone.
        const CK_RV rv = c.slotInfoRv != CKR_OK ? c.slotInfoRv : c.tokenInfoRv;
        try {
            Access.ReopenTokenStorage(ModulePath());
            FAIL() << "no error";
        } catch (const TokenError& e) {
            EXPECT_EQ(e.what(), "PKCS#11 error " + CkrText(rv) + " in function C_GetSlotInfo");
        }
        EXPECT_FALSE(Access.TokenStorage->Opened());
        return;
    }
    Access.ReopenTokenStorage(ModulePath());
    ASSERT_EQ(Access.TokenStorage->SlotCount(), 2);
    // The slot keeps its place and its ID with empty texts. Dropping it would shift the positions
    // of the slots behind it.
    const kalvo::TokenSlot& slot = Access.TokenStorage->Slot(0);
    EXPECT_FALSE(slot.TokenPresent);
    EXPECT_EQ(slot.SlotID, 1u);
    EXPECT_EQ(slot.Label, "");
    EXPECT_TRUE(Access.TokenStorage->Slot(1).TokenPresent);
    // The one call counted belongs to the second slot.
    if (c.slotInfoRv != CKR_OK) {
        EXPECT_TRUE(Fake->CallsOf("C_GetTokenInfo").size() == 1)
            << "token info asked after a failed slot info";
    }
}

// Answers that can come from an empty, removed or unreadable card make a slot without token.
// CKR_HOST_MEMORY and CKR_ARGUMENTS_BAD say nothing about the card, so they fail the whole
// opening.
INSTANTIATE_TEST_SUITE_P(
    Answers, SlotAnswerTest,
    ::testing::Values(SlotCase{"TokenNotPresent", CKR_OK, CKR_TOKEN_NOT_PRESENT, false},
                      SlotCase{"TokenNotRecognized", CKR_OK, CKR_TOKEN_NOT_RECOGNIZED, false},
                      SlotCase{"DeviceRemoved", CKR_OK, CKR_DEVICE_REMOVED, false},
                      SlotCase{"DeviceError", CKR_OK, CKR_DEVICE_ERROR, false},
                      SlotCase{"FunctionFailed", CKR_OK, CKR_FUNCTION_FAILED, false},
                      SlotCase{"GeneralError", CKR_OK, CKR_GENERAL_ERROR, false},
                      SlotCase{"SlotIdInvalid", CKR_SLOT_ID_INVALID, CKR_OK, false},
                      SlotCase{"SlotInfoDeviceError", CKR_DEVICE_ERROR, CKR_OK, false},
                      SlotCase{"TokenInfoHostMemory", CKR_OK, CKR_HOST_MEMORY, true},
                      SlotCase{"SlotInfoHostMemory", CKR_HOST_MEMORY, CKR_OK, true},
                      SlotCase{"TokenInfoArgumentsBad", CKR_OK, CKR_ARGUMENTS_BAD, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FakeModuleTest, SlotListFailureNamesC_GetSlotList) {
    Fake->GetSlotListRv = CKR_DEVICE_ERROR;
    // The inner catch checks the text and throws the error on, so that EXPECT_THROW still sees its
    // type; swallowing it there would fail the test.
    EXPECT_THROW(
        {
            try {
                Access.ReopenTokenStorage(ModulePath());
            } catch (const TokenError& e) {
                EXPECT_STREQ(e.what(), "PKCS#11 error CKR_DEVICE_ERROR in function C_GetSlotList");
                throw;
            }
        },
        TokenError);
}

// ---- sessions and the certificate search ------------------------------------------------------------

fakep11::Object Cert(std::uint8_t marker) {
    // The marker is the whole value, so these objects are listed as certificates but do not parse.
    // Certificate() on one of them ends in StorageError.
    return {CKO_CERTIFICATE, sizeof(CK_ULONG), CKC_X_509, {marker}};
}

struct CountCase {
    std::size_t objects;
    std::size_t findCalls;
};

class FindBatchTest : public FakeModuleTest, public ::testing::WithParamInterface<CountCase> {};

// A batch of fewer than 16 handles ends the search, so a full one always needs another call. Forty
// objects come as 16, 16 and 8 in three calls; 16 objects take two calls, the second of them
// empty.
TEST_P(FindBatchTest, SearchesSixteenAtATimeUntilAShortBatch) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->Slots[0].Objects.assign(GetParam().objects, Cert(0));
    Access.ReopenTokenStorage(ModulePath());
    Access.OpenTokenSession(0, true);
    const auto finds = Fake->CallsOf("C_FindObjects");
    ASSERT_EQ(finds.size(), GetParam().findCalls);
    // The remainder is the size of the last batch: 15 for 15 objects, 1 for 17, and 0 for 16 or
    // 32.
    EXPECT_EQ(finds.back().Count, GetParam().objects % 16);
    EXPECT_EQ(Fake->CallsOf("C_FindObjectsFinal").size(), 1u);
    EXPECT_EQ(Access.TokenStorage->CertificateCount(), static_cast<int>(GetParam().objects));
    // The first search passes a null template; an empty but non-null one is kept for modules that
    // refuse this.
    EXPECT_TRUE(Fake->CallsOf("C_FindObjectsInit").front().ArgsNull);
}

INSTANTIATE_TEST_SUITE_P(Counts, FindBatchTest,
                         ::testing::Values(CountCase{0, 1}, CountCase{15, 1}, CountCase{16, 2},
                                           CountCase{17, 2}, CountCase{32, 3}, CountCase{40, 3}));

TEST_F(FakeModuleTest, ListsOnlyX509CertificatesWithFourOrEightByteClasses) {
    fakep11::Object fourByte = Cert(1);
    // A module may answer the class in 4 bytes even where CK_ULONG has 8, so both widths have to
    // be understood.
    fourByte.ClassSize = 4;
    fakep11::Object key{CKO_PRIVATE_KEY, sizeof(CK_ULONG), 0, {}};
    fakep11::Object attributeCert = Cert(2);
    // Its class is that of a certificate, so only the certificate type keeps it out of the list.
    attributeCert.CertificateType = CKC_X_509_ATTR_CERT;
    fakep11::Object highBits = Cert(3);
    // Only the low 32 bits count; where CK_ULONG has 32 bits (Windows) there are no others and this is a
    // plain one.
    highBits.Class = CKO_CERTIFICATE | static_cast<CK_ULONG>(std::uint64_t{1} << 32);
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->Slots[0].Objects = {fourByte, key, attributeCert, Cert(4), highBits};
    Access.ReopenTokenStorage(ModulePath());
    Access.OpenTokenSession(0, true);
    // Of the five objects, fourByte, Cert(4) and highBits count; the key fails on its class and
    // attributeCert on its type.
    EXPECT_EQ(Access.TokenStorage->CertificateCount(), 3);
}

// Two bytes are neither of the widths accepted for a class, so the listing stops at the second
// object. The first stays, the third is never reached, and the session remains usable because
// nothing is thrown.
TEST_F(FakeModuleTest, BadClassLengthEndsTheListingButKeepsWhatWasRead) {
    fakep11::Object bad = Cert(2);
    bad.ClassSize = 2;
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->Slots[0].Objects = {Cert(1), bad, Cert(3)};
    Access.ReopenTokenStorage(ModulePath());
    ASSERT_NO_THROW(Access.OpenTokenSession(0, true));
    EXPECT_EQ(Access.TokenStorage->CertificateCount(), 1);
    EXPECT_TRUE(Access.TokenSession.has_value());
}

struct FindInitCase {
    const char* name;
    std::vector<CK_RV> answers;
    std::size_t initCalls;
    int certificates;
};

class FindInitTest : public FakeModuleTest, public ::testing::WithParamInterface<FindInitCase> {};

// A failed search costs the certificates, not the session, so PIN operations stay possible on a
// token whose objects cannot be listed.
TEST_P(FindInitTest, SessionOpensWhateverTheSearchAnswers) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->Slots[0].Objects = {Cert(1), Cert(2)};
    Fake->FindObjectsInitAnswers = GetParam().answers;
    Access.ReopenTokenStorage(ModulePath());
    ASSERT_NO_THROW(Access.OpenTokenSession(0, true));
    EXPECT_TRUE(Access.TokenSession.has_value());
    const auto inits = Fake->CallsOf("C_FindObjectsInit");
    ASSERT_EQ(inits.size(), GetParam().initCalls);
    if (inits.size() == 2) {
        EXPECT_FALSE(inits[1].ArgsNull) << "the retry must pass a non-null empty template";
    }
    EXPECT_EQ(Access.TokenStorage->CertificateCount(), GetParam().certificates);
}

// CKR_ARGUMENTS_BAD alone leads to a second try, since it may be the null template that the module
// dislikes. The other refusals, and a retry that fails too, leave the list empty.
INSTANTIATE_TEST_SUITE_P(
    Answers, FindInitTest,
    ::testing::Values(FindInitCase{"Ok", {}, 1, 2},
                      FindInitCase{"NullTemplateRefused", {CKR_ARGUMENTS_BAD}, 2, 2},
                      FindInitCase{"AttributeTypeInvalid", {CKR_ATTRIBUTE_TYPE_INVALID}, 1, 0},
                      FindInitCase{"AttributeValueInvalid", {CKR_ATTRIBUTE_VALUE_INVALID}, 1, 0},
                      FindInitCase{"Fails", {CKR_FUNCTION_FAILED}, 1, 0},
                      FindInitCase{"RetryFails", {CKR_ARGUMENTS_BAD, CKR_DEVICE_ERROR}, 2, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// The search had been started successfully, so C_FindObjectsFinal is owed even though
// C_FindObjects failed. In FindInitTest the refused searches had nothing to end.
TEST_F(FakeModuleTest, FailingFindObjectsEndsTheSearchButFinalisesIt) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->Slots[0].Objects = {Cert(1)};
    Fake->FindObjectsRv = CKR_DEVICE_ERROR;
    Access.ReopenTokenStorage(ModulePath());
    Access.OpenTokenSession(0, true);
    EXPECT_EQ(Access.TokenStorage->CertificateCount(), 0);
    EXPECT_EQ(Fake->CallsOf("C_FindObjectsFinal").size(), 1u);
}

// CKF_SERIAL_SESSION is set both times and CKF_RW_SESSION is added when the second argument is
// false. The slot passed on is the module's ID 5, not the position 0 given by the caller.
TEST_F(FakeModuleTest, SessionFlagsFollowTheReadOnlyFlag) {
    Fake->Slots = {TokenSlot(5, "HPC-Entry")};
    Access.ReopenTokenStorage(ModulePath());
    Access.OpenTokenSession(0, true);
    Access.CloseTokenSession();
    Access.OpenTokenSession(0, false);
    const auto opens = Fake->CallsOf("C_OpenSession");
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].Flags, CKF_SERIAL_SESSION);
    EXPECT_EQ(opens[1].Flags, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_EQ(opens[1].Slot, 5u);
}

TEST_F(FakeModuleTest, SessionFailuresNameTheirFunction) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Access.ReopenTokenStorage(ModulePath());
    Fake->OpenSessionRv = CKR_TOKEN_NOT_PRESENT;
    try {
        Access.OpenTokenSession(0, true);
        FAIL() << "no error";
    } catch (const TokenError& e) {
        EXPECT_STREQ(e.what(), "PKCS#11 error CKR_TOKEN_NOT_PRESENT in function C_OpenSession");
    }
    Fake->OpenSessionRv = CKR_OK;
    Fake->GetSessionInfoRv = CKR_SESSION_HANDLE_INVALID;
    try {
        Access.OpenTokenSession(0, true);
        FAIL() << "no error";
    } catch (const TokenError& e) {
        EXPECT_STREQ(e.what(), "PKCS#11 error CKR_SESSION_HANDLE_INVALID in function C_GetSessionInfo");
    }
    // C_GetSessionInfo is still scripted to fail, which would give a TokenError. Getting a
    // StorageError for position 1 of a one-slot list shows that the index is checked before the
    // module is asked.
    try {
        Access.OpenTokenSession(1, true);
        FAIL() << "no error";
    } catch (const StorageError& e) {
        EXPECT_STREQ(e.what(), "Index out of bounds");
    }
}

TEST_F(FakeModuleTest, CertificateValueIsReadOnlyWhenFirstAskedFor) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->Slots[0].Objects = {Cert(1)};
    Access.ReopenTokenStorage(ModulePath());
    Access.OpenTokenSession(0, true);
    // Class and type are read through C_GetAttributeValue as well, so the calls are filtered by
    // CKA_VALUE; the total would not be 0 after the listing.
    auto valueReads = [this] {
        std::size_t n = 0;
        for (const auto& call : Fake->CallsOf("C_GetAttributeValue")) {
            n += call.Attribute == CKA_VALUE ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(valueReads(), 0u);
    // The one-byte value does not parse, so this throws, but after the value has been fetched. The
    // two reads counted next are what the test is about.
    EXPECT_THROW(Access.TokenStorage->Certificate(0), StorageError);
    EXPECT_EQ(valueReads(), 2u) << "length, then value";
}

// Two failures that callers can tell apart: a value that was read but is no certificate gives
// StorageError, while a module that refuses the read gives TokenError with its code. Both objects
// are listed, as neither fault shows before the value is needed.
TEST_F(FakeModuleTest, UnreadableOrMalformedCertificateValuesRaise) {
    fakep11::Object unreadable = Cert(2);
    unreadable.ValueRv = CKR_DEVICE_ERROR;
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->Slots[0].Objects = {Cert(1), unreadable};
    Access.ReopenTokenStorage(ModulePath());
    Access.OpenTokenSession(0, true);
    ASSERT_EQ(Access.TokenStorage->CertificateCount(), 2);
    try {
        Access.TokenStorage->Certificate(0);
        FAIL() << "no error";
    } catch (const StorageError& e) {
        EXPECT_STREQ(e.what(), "Invalid X.509 certificate");
    }
    try {
        Access.TokenStorage->Certificate(1);
        FAIL() << "no error";
    } catch (const TokenError& e) {
        EXPECT_STREQ(e.what(), "PKCS#11 error CKR_DEVICE_ERROR in function C_GetAttributeValue");
    }
}

TEST_F(FakeModuleTest, ClosingASessionForgetsItsCertificates) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->Slots[0].Objects = {Cert(1), Cert(2)};
    Access.ReopenTokenStorage(ModulePath());
    // The handle is copied now because closing empties TokenSession, and it is needed at the end
    // to show that the right session was closed.
    const CK_SESSION_HANDLE handle = Access.OpenTokenSession(0, true).Handle;
    EXPECT_EQ(Access.TokenStorage->CertificateCount(), 2);
    Access.CloseTokenSession();
    EXPECT_EQ(Access.TokenStorage->CertificateCount(), 0);
    EXPECT_FALSE(Access.TokenSession.has_value());
    ASSERT_EQ(Fake->CallsOf("C_CloseSession").size(), 1u);
    EXPECT_EQ(Fake->CallsOf("C_CloseSession")[0].Session, handle);
}

TEST_F(FakeModuleTest, ReopeningClosesSessionsFinalisesAndStartsAfresh) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Access.ReopenTokenStorage(ModulePath());
    const CK_SESSION_HANDLE handle = Access.OpenTokenSession(0, true).Handle;
    // Clearing the log makes index 0 the first call of the reopening, which the order checks below
    // rely on.
    Fake->Calls.clear();
    Access.ReopenTokenStorage(ModulePath());
    EXPECT_FALSE(Access.TokenSession.has_value());
    std::vector<std::string> order;
    for (const auto& call : Fake->Calls) {
        order.push_back(call.Function);
    }
    ASSERT_GE(order.size(), 3u);
    // The session has to be closed before C_Finalize, after which its handle means nothing to the
    // module. The new C_Initialize follows, so InitializedCount goes from 1 to 0 and back to 1.
    EXPECT_EQ(order[0], "C_CloseSession");
    EXPECT_EQ(Fake->Calls[0].Session, handle);
    EXPECT_EQ(order[1], "C_Finalize");
    EXPECT_EQ(Fake->InitializedCount, 1);
    Access.CloseTokenStorage();
    EXPECT_EQ(Fake->InitializedCount, 0);
    EXPECT_FALSE(Access.TokenStorage->Opened());
    Access.CloseTokenStorage(); // nothing to do a second time
    // One C_Finalize comes from the reopening and one from the first CloseTokenStorage(); the
    // second close adds none.
    EXPECT_EQ(Fake->CallsOf("C_Finalize").size(), 2u);
}

TEST_F(FakeModuleTest, StorageRefusesWithoutStorageOrSession) {
    try {
        Access.OpenTokenSession(0, true);
        FAIL() << "no error";
    } catch (const StorageError& e) {
        EXPECT_STREQ(e.what(), "PKCS#11 storage is not opened");
    }
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Access.ReopenTokenStorage(ModulePath());
    // The storage is open here but there is no session. The login is refused before it reaches the
    // module, so no PIN try can be lost.
    EXPECT_THROW(Access.TokenLogin(CKU_USER, "1234"), StorageError);
    EXPECT_TRUE(Fake->CallsOf("C_Login").empty());
}

// ---- PIN calls ------------------------------------------------------------------------------------------

struct LoginCase {
    const char* name;
    CK_RV rv;
    const char* error; // empty: success
};

class LoginTest : public FakeModuleTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTest, AcceptsOkAndAlreadyLoggedIn) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->LoginAnswers = {GetParam().rv};
    Access.ReopenTokenStorage(ModulePath());
    Access.OpenTokenSession(0, false);
    // The calls of the opening are dropped so that the success case can count exactly two: C_Login
    // and the C_GetSessionInfo after it, which picks up the session state changed by the login.
    Fake->Calls.clear();
    if (std::string(GetParam().error).empty()) {
        EXPECT_NO_THROW(Access.TokenLogin(CKU_SO, "12345678"));
        ASSERT_EQ(Fake->Calls.size(), 2u);
        EXPECT_EQ(Fake->Calls[1].Function, "C_GetSessionInfo");
    } else {
        try {
            Access.TokenLogin(CKU_SO, "12345678");
            FAIL() << "no error";
        } catch (const TokenError& e) {
            EXPECT_STREQ(e.what(), GetParam().error);
        }
    }
    const auto logins = Fake->CallsOf("C_Login");
    // One call even after a refusal: sending a wrong PIN again would use up another of the card's
    // tries.
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].UserType, CKU_SO);
    EXPECT_EQ(logins[0].Pin, "12345678");
    EXPECT_EQ(logins[0].PinLength, 8u);
}

// CKR_USER_ALREADY_LOGGED_IN is accepted because the wanted state is already there. It does not
// prove the PIN, which is why callers that verify one need a session without an earlier login.
INSTANTIATE_TEST_SUITE_P(Answers, LoginTest,
                         ::testing::Values(LoginCase{"Ok", CKR_OK, ""},
                                           LoginCase{"AlreadyLoggedIn", CKR_USER_ALREADY_LOGGED_IN, ""},
                                           LoginCase{"PinIncorrect", CKR_PIN_INCORRECT,
                                                     "PKCS#11 error CKR_PIN_INCORRECT in function C_Login"},
                                           LoginCase{"PinLocked", CKR_PIN_LOCKED,
                                                     "PKCS#11 error CKR_PIN_LOCKED in function C_Login"}),
                         [](const auto& p) { return std::string(p.param.name); });

// An empty text becomes a null pointer with length 0, not a pointer to an empty string.
// TokenSetPin judges its two texts separately: the old PIN arrives as null and the new one as
// "9876".
TEST_F(FakeModuleTest, EmptyPinsReachTheModuleAsNullWithLengthZero) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Access.ReopenTokenStorage(ModulePath());
    Access.OpenTokenSession(0, false);
    Access.TokenLogin(CKU_USER, "");
    Access.TokenInitPin("");
    Access.TokenSetPin("", "9876");
    const fakep11::Call login = Fake->CallsOf("C_Login").at(0);
    EXPECT_TRUE(login.PinNull);
    EXPECT_EQ(login.PinLength, 0u);
    EXPECT_TRUE(Fake->CallsOf("C_InitPIN").at(0).PinNull);
    const fakep11::Call set = Fake->CallsOf("C_SetPIN").at(0);
    EXPECT_TRUE(set.PinNull);
    EXPECT_FALSE(set.NewPinNull);
    EXPECT_EQ(set.NewPin, "9876");
}

TEST_F(FakeModuleTest, PinTextsPassAsUtf8Bytes) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Access.ReopenTokenStorage(ModulePath());
    Access.OpenTokenSession(0, false);
    // The length counts bytes, not characters: "1" and "2" take one each and the last letter two.
    // Written as escapes, the bytes do not depend on the encoding of the source.
    Access.TokenLogin(CKU_USER, "12\xC4\x8D"); // "12č": 4 bytes
    EXPECT_EQ(Fake->CallsOf("C_Login").at(0).PinLength, 4u);
}

// Both refusals are scripted before the opening, which they do not disturb because neither
// function is called there. Each error names the function that refused, so a failed reset and a
// failed change can be told apart.
TEST_F(FakeModuleTest, InitPinAndSetPinFailuresNameTheirFunctions) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->InitPinRv = CKR_USER_NOT_LOGGED_IN;
    Fake->SetPinRv = CKR_PIN_LEN_RANGE;
    Access.ReopenTokenStorage(ModulePath());
    Access.OpenTokenSession(0, false);
    try {
        Access.TokenInitPin("1234");
        FAIL() << "no error";
    } catch (const TokenError& e) {
        EXPECT_STREQ(e.what(), "PKCS#11 error CKR_USER_NOT_LOGGED_IN in function C_InitPIN");
    }
    try {
        Access.TokenSetPin("1234", "1");
        FAIL() << "no error";
    } catch (const TokenError& e) {
        EXPECT_STREQ(e.what(), "PKCS#11 error CKR_PIN_LEN_RANGE in function C_SetPIN");
    }
}

// A remembered success would let "9999" pass without asking the token. The second C_Login must
// reach the module and be refused.
TEST_F(FakeModuleTest, EveryLoginIsSentAgainEvenAfterASuccess) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->LoginAnswers = {CKR_OK, CKR_PIN_INCORRECT};
    Access.ReopenTokenStorage(ModulePath());
    Access.OpenTokenSession(0, false);
    Access.TokenLogin(CKU_USER, "1234");
    // Closing the token's last session also ends the login in PKCS#11, so the next session starts
    // logged out and no C_Logout is needed.
    Access.CloseTokenSession();
    Access.OpenTokenSession(0, false);
    EXPECT_THROW(Access.TokenLogin(CKU_USER, "9999"), TokenError);
    EXPECT_EQ(Fake->CallsOf("C_Login").size(), 2u);
    EXPECT_TRUE(Fake->CallsOf("C_Logout").empty());
}

} // namespace
} // namespace kalvo::testing
