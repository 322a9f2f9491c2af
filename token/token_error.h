// Errors of the token layer: PKCS#11 call failures, unusable modules and the storage's own refusals.
#pragma once

#include "pkcs11.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kalvo {

// Standard PKCS#11 2.x name of a return value, or an empty view when it has none: 0xA0 ->
// "CKR_PIN_INCORRECT".
std::string_view CkrName(CK_RV rv);

// The name, or "#" and the value in decimal when it has no name: 0x0B -> "#11".
std::string CkrText(CK_RV rv);

// A PKCS#11 call that did not answer CKR_OK.
class TokenError : public std::runtime_error {
public:
    TokenError(CK_RV rv, std::string function);
    CK_RV ReturnValue() const noexcept { return returnValue_; }
    const std::string& Function() const noexcept { return function_; }

private:
    CK_RV returnValue_;
    std::string function_;
};

// A module that cannot be used at all. Code is the loader's or the module's answer; Detail the loader's text,
// or the entry a function list lacks ("C_Login").
class ModuleError : public std::runtime_error {
public:
    enum class Kind : std::uint8_t { NotLoaded, NoFunctionList, FatalError };
    ModuleError(Kind kind, unsigned long code, std::string detail = {});
    Kind What() const noexcept { return kind_; }
    unsigned long Code() const noexcept { return code_; }
    const std::string& Detail() const noexcept { return detail_; }

private:
    Kind kind_;
    unsigned long code_;
    std::string detail_;
};

// A module answer that no real module gives: a count beyond the buffer it was given, or more objects, slots
// or bytes than any card holds. The text follows TokenError's pattern with the reason in place of the name:
// "PKCS#11 error more than 4096 objects in function C_FindObjects".
class TokenLimitError : public std::runtime_error {
public:
    TokenLimitError(const std::string& reason, std::string function);
    const std::string& Function() const noexcept { return function_; }

private:
    std::string function_;
};

// The storage's own refusals and malformed token data.
class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The middleware's library by the name a user looks for: the last part of the module's path, as the build
// setting or the options give it ("/usr/lib/libgclib.so" -> "libgclib.so", "gclib.dll" -> "gclib.dll").
std::string ModuleFileName(std::string_view modulePath);

// Why the module at modulePath could not be opened, in words, to follow "Ne morem zagnati medprogramja! ":
// for a library that is missing, "Knjižnice libgclib.so ni mogoče najti ali naložiti. Namestite ..."; for one
// that loads but does not work, the same advice with the error's code last.
std::string ModuleOpeningText(const std::exception& error, std::string_view modulePath);

// The status text while the module cannot be opened: "Vmesna programska oprema ni nameščena (manjka
// libgclib.so)." for a missing library.
std::string ModuleOpeningStatus(const std::exception& error, std::string_view modulePath);

inline constexpr std::string_view kStorageNotOpened = "PKCS#11 storage is not opened";
inline constexpr std::string_view kIndexOutOfBounds = "Index out of bounds";
inline constexpr std::string_view kInvalidAttributeValue = "Invalid object attribute value";
inline constexpr std::string_view kInvalidCertificate = "Invalid X.509 certificate";

} // namespace kalvo
