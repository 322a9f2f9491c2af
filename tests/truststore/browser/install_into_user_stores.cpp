// Installs CA certificates into every store of the user ($HOME) the way Mirtan fills them, one line per
// store:
//   install_into_user_stores CA.der [CA.der ...]
// The browser tests use it where the installer is not built; exit status 0 when every CA is in every store.
#include "user_stores.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <openssl/sha.h>
#include <vector>

namespace {

std::vector<std::uint8_t> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* PlacementText(truststore::Placement placement) {
    switch (placement) {
    case truststore::Placement::AlreadyPresent:
        return "already present";
    case truststore::Placement::Installed:
        return "installed";
    case truststore::Placement::Failed:
        return "failed";
    case truststore::Placement::NotOpen:
        break;
    }
    return "not open";
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::cerr << "usage: install_into_user_stores CA.der [CA.der ...]\n";
        return 2;
    }
    // A test tool: it never falls back to the password database's home, so that a run without HOME cannot
    // write into the real user's stores.
    if (const char* home = std::getenv("HOME"); home == nullptr || *home == '\0') {
        std::cerr << "install_into_user_stores: HOME is not set\n";
        return 2;
    }
    std::vector<truststore::OpenedStore> stores =
        truststore::OpenUserStores(truststore::FindCurrentUserStores());
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::uint8_t> der = ReadFile(argv[i]);
        if (der.empty()) {
            std::cerr << argv[i] << ": cannot be read\n";
            return 2;
        }
        std::vector<std::uint8_t> sha1(SHA_DIGEST_LENGTH);
        SHA1(der.data(), der.size(), sha1.data());
        for (const truststore::StorePlacement& p : truststore::InstallIntoStores(stores, sha1, der)) {
            const truststore::OpenedStore& store = stores[p.Store];
            std::cout << argv[i] << ": " << store.Store.Label << ": " << PlacementText(p.Result);
            if (!p.Error.empty() || !store.IsOpen()) {
                std::cout << ": " << (p.Error.empty() ? store.Error : p.Error);
            }
            std::cout << '\n';
            if (p.Result == truststore::Placement::Failed || p.Result == truststore::Placement::NotOpen) {
                status = 1;
            }
        }
    }
    return status;
}
