// make-softhsm-tokens DIR [EXTRA]: SoftHSM2 tokens "HPC-Entry" and "HPC-Qualified" with test certificates in
// DIR, for the benchmark and for trying kalvo-cli without a card; EXTRA more certificates on each token.
#include "certificate_report.h"
#include "softhsm_tokens.h"

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using namespace kalvo::testing;
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: make-softhsm-tokens DIR [EXTRA]\n";
        return 2;
    }
    try {
        const int extra = argc == 3 ? std::stoi(argv[2]) : 0;
        const kalvo::WallTime now = kalvo::LocalWallClockNow();
        SoftHsmDir dir(argv[1], true);
        MakeStandardTokens(dir, KALVO_ISSUER_OID_ARC, now);
        for (int i = 0; i < extra; ++i) {
            const std::string id = std::to_string(10 + i);
            CertificateSpec spec = StandardQualifiedCertificate(KALVO_ISSUER_OID_ARC, now);
            spec.NotAfter += std::chrono::days{365 + i};
            dir.ImportCertificate("HPC-Entry", kPin, MakeCertificate(spec), id, "Extra " + id);
            dir.ImportCertificate("HPC-Qualified", kSpin, MakeCertificate(spec), id, "Extra " + id);
        }
        std::cout << "SOFTHSM2_CONF=" << dir.ConfigFile() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "make-softhsm-tokens: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
