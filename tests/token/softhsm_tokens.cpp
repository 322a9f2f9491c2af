// Making SoftHSM2 tokens for tests and benchmarks with softhsm2-util and pkcs11-tool.
#include "softhsm_tokens.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kalvo::testing {

// Makes SoftHSM tokens by running softhsm2-util and pkcs11-tool through the shell on a
// configuration of their own. A SoftHsmDir must be built first, as it writes that configuration
// and points SOFTHSM2_CONF at it for this process and its children. A token must then be
// initialised before a certificate is imported, because the import finds it by label and logs in
// with its user PIN. A command that fails throws, so the making of tokens stops at the first
// failure.
void RunCommand(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

SoftHsmDir::SoftHsmDir(std::string base, bool keep) : keep_(keep) {
    namespace fs = std::filesystem;
    if (base.empty()) {
        std::string pattern = (fs::temp_directory_path() / "kalvo-softhsm-XXXXXX").string();
        // mkdtemp writes the chosen letters over the X's in place, so it needs the string's own
        // buffer, and pattern then holds the real path.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        base = pattern;
    }
    // An absolute path keeps the configuration valid for a process with another working folder.
    // The next line creates this folder too, if it is missing.
    path_ = fs::absolute(base).string();
    fs::create_directories(path_ + "/tokens");
    conf_ = path_ + "/softhsm2.conf";
    std::ofstream(conf_) << "directories.tokendir = " << path_ << "/tokens\n"
                         << "objectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n";
    // The 1 replaces a value the user may have set, which keeps the tests off the user's own
    // tokens. It has to happen before this process initialises the SoftHSM module.
    setenv("SOFTHSM2_CONF", conf_.c_str(), 1);
}

SoftHsmDir::~SoftHsmDir() {
    if (!keep_) {
        std::error_code ignored;
        // The overload with an error code does not throw on a failed removal, as an exception
        // leaving a destructor would end the program.
        std::filesystem::remove_all(path_, ignored);
    }
}

void SoftHsmDir::InitToken(const std::string& label, const std::string& soPin,
                           const std::string& userPin) const {
    // --free takes a slot with no initialised token, so a second call adds a token instead of
    // overwriting the first. The values stand in single quotes and must not contain one.
    RunCommand("SOFTHSM2_CONF='" + conf_ + "' softhsm2-util --init-token --free --label '" + label +
               "' --so-pin '" + soPin + "' --pin '" + userPin + "' >/dev/null");
}

void SoftHsmDir::ImportCertificate(const std::string& label, const std::string& userPin, const TBytes& der,
                                   const std::string& id, const std::string& objectLabel) const {
    // The id names the file, so certificates with different ids do not overwrite each other.
    // pkcs11-tool reads the id as hexadecimal: "01" is the single byte 1.
    const std::string file = path_ + "/cert-" + id + ".der";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    RunCommand("SOFTHSM2_CONF='" + conf_ + "' pkcs11-tool --module " + kSoftHsmModule + " --token-label '" +
               label + "' --login --pin '" + userPin + "' --write-object '" + file + "' --type cert --id " +
               id + " --label '" + objectLabel + "' >/dev/null 2>&1");
}

CertificateSpec StandardEntryCertificate(const std::string& arc, WallTime now) {
    using namespace std::chrono;
    CertificateSpec spec;
    spec.Subject = {{"C", "SI"}, {"CN", "Ana Novak"}};
    spec.Issuer = {{"O", "ORVA d.d."}, {"C", "SI"}}; // no common name
    // 335 days back and 30 ahead make a validity of one year; the 5 hours keep the days left at 30
    // while the tests run.
    spec.NotBefore = now - days{335};
    spec.NotAfter = now + days{30} + hours{5};
    spec.Extensions = {
        {"2.5.29.15", {0x03, 0x02, 0x07, 0x80}}, // key usage: not a holder attribute
        HolderExtension(arc, ".1.1.3", "Novak"),      HolderExtension(arc, ".1.1.6", "Ana"),
        HolderExtension(arc, ".1.1.9", "01.02.1980"), HolderExtension(arc, ".1.1.1", "123456789"),
        HolderExtension(arc, ".1.1.2", "02"),
    };
    return spec;
}

CertificateSpec StandardQualifiedCertificate(const std::string& arc, WallTime now) {
    using namespace std::chrono;
    CertificateSpec spec;
    spec.Subject = {{"CN", "Ana Novak"}};
    spec.Issuer = {{"CN", "ORVA Qualified CA"}, {"O", "ORVA d.d."}, {"C", "SI"}};
    spec.NotBefore = now - days{700};
    spec.NotAfter = now + days{31} + hours{5};
    spec.Extensions = {
        HolderExtension(arc, ".1.1.6", "Ana"),
        HolderExtension(arc, ".1.1.3", "Novak"),
        HolderExtension(arc, ".1.1.9", "01.02.1980"),
    };
    return spec;
}

void MakeStandardTokens(const SoftHsmDir& dir, const std::string& arc, WallTime now) {
    // The second argument is the security officer PIN and the third the user PIN, so PUK and TPIN
    // fill the same role on their tokens. The imports below log in with the user PINs set here.
    dir.InitToken("HPC-Entry", kPuk, kPin);
    dir.InitToken("HPC-Qualified", kTpin, kSpin);
    dir.ImportCertificate("HPC-Entry", kPin, MakeCertificate(StandardEntryCertificate(arc, now)), "01",
                          "Entry");
    dir.ImportCertificate("HPC-Qualified", kSpin, MakeCertificate(StandardQualifiedCertificate(arc, now)),
                          "02", "Qualified");
}

} // namespace kalvo::testing
