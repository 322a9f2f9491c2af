// A test fixture that loads the fake PKCS#11 module itself, so that its script outlives each storage; with
// what the PIN tests of the token layer and of kalvo-cli share: a PIN entry and the module's PIN calls.
#pragma once

#include "dynamic_library.h"
#include "fake_pkcs11.h"
#include "pin_operations.h"
#include "token_storage.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::testing {

class FakeModuleTest : public ::testing::Test {
protected:
    static std::string ModulePath() { return KALVO_FAKE_PKCS11_PATH; }

    void SetUp() override {
        handle_ = OpenSharedLibrary(KALVO_FAKE_PKCS11_PATH);
        ASSERT_NE(handle_, nullptr) << KALVO_FAKE_PKCS11_PATH;
        auto entry =
            reinterpret_cast<fakep11::Script* (*)()>(SharedLibrarySymbol(handle_, "fake_pkcs11_script"));
        ASSERT_NE(entry, nullptr);
        Fake = entry();
        Fake->Reset();
    }

    void TearDown() override {
        Access.CloseTokenStorage();
        Access.TokenStorage.reset();
        CloseSharedLibrary(handle_);
    }

    static fakep11::Slot TokenSlot(CK_SLOT_ID id, const std::string& label) {
        fakep11::Slot slot;
        slot.Id = id;
        slot.Label = label;
        slot.Model = "HPC v6";
        slot.SerialNumber = "0012345678";
        return slot;
    }

    // What the PIN dialog hands over: the PIN, and the second one (new PIN, PUK) where the operation asks.
    static std::optional<PinEntry> Entered(const char* first, const char* second = "") {
        PinEntry entry;
        entry.Pin1 = SecretText(first);
        entry.Pin2 = SecretText(second);
        return entry;
    }

    // The PIN calls the module received, in call order: "C_Login(1,'1234')", "C_SetPIN('1234','5678')",
    // "C_InitPIN('4321')".
    std::vector<std::string> PinCalls() const {
        std::vector<std::string> calls;
        for (const fakep11::Call& c : Fake->Calls) {
            if (c.Function == "C_Login") {
                calls.push_back("C_Login(" + std::to_string(c.UserType) + ",'" + c.Pin + "')");
            } else if (c.Function == "C_InitPIN") {
                calls.push_back("C_InitPIN('" + c.Pin + "')");
            } else if (c.Function == "C_SetPIN") {
                calls.push_back("C_SetPIN('" + c.Pin + "','" + c.NewPin + "')");
            }
        }
        return calls;
    }

    fakep11::Script* Fake = nullptr;
    TokenAccess Access;

private:
    void* handle_ = nullptr;
};

} // namespace kalvo::testing
