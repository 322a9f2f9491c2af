// SoftHSM2 tokens "HPC-Entry" and "HPC-Qualified" in a private token folder, with test certificates.
#pragma once

#include "test_certificates.h"

#include <string>

namespace kalvo::testing {

inline constexpr const char* kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";

// The secrets of the standard tokens: PIN and PUK of "HPC-Entry", SPIN and TPIN of "HPC-Qualified".
inline constexpr const char* kPin = "1234";
inline constexpr const char* kPuk = "12345678";
inline constexpr const char* kSpin = "123456";
inline constexpr const char* kTpin = "87654321";

// A temporary folder with a SoftHSM2 configuration; SOFTHSM2_CONF names it while the object lives.
class SoftHsmDir {
public:
    // An empty base makes a folder under the system's temporary folder; the folder is removed at the end
    // unless keep is set.
    explicit SoftHsmDir(std::string base = {}, bool keep = false);
    SoftHsmDir(const SoftHsmDir&) = delete;
    SoftHsmDir& operator=(const SoftHsmDir&) = delete;
    ~SoftHsmDir();

    const std::string& Path() const { return path_; }
    const std::string& ConfigFile() const { return conf_; }

    void InitToken(const std::string& label, const std::string& soPin, const std::string& userPin) const;
    void ImportCertificate(const std::string& label, const std::string& userPin, const TBytes& der,
                           const std::string& id, const std::string& objectLabel) const;

private:
    std::string path_;
    std::string conf_;
    bool keep_;
};

// The certificates of the standard tokens, dated relative to now.
CertificateSpec StandardEntryCertificate(const std::string& arc, WallTime now);
CertificateSpec StandardQualifiedCertificate(const std::string& arc, WallTime now);

// Makes both standard tokens with one certificate each.
void MakeStandardTokens(const SoftHsmDir& dir, const std::string& arc, WallTime now);

// Runs a shell command; throws with its text when it fails.
void RunCommand(const std::string& command);

} // namespace kalvo::testing
