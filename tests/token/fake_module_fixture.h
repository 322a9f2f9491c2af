// A test fixture that loads the fake PKCS#11 module itself, so that its script outlives each storage.
#pragma once

#include "dynamic_library.h"
#include "fake_pkcs11.h"
#include "token_storage.h"

#include <gtest/gtest.h>
#include <string>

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

    fakep11::Script* Fake = nullptr;
    TokenAccess Access;

private:
    void* handle_ = nullptr;
};

} // namespace kalvo::testing
