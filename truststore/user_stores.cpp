// Opening a set of the user's stores and placing one CA into each: what every platform shares.
#include "user_stores.h"

namespace truststore {

std::vector<OpenedStore> OpenUserStores(const std::vector<UserStore>& stores, const StoreMaker& make) {
    std::vector<OpenedStore> opened;
    opened.reserve(stores.size());
    for (const UserStore& store : stores) {
        OpenedStore entry{store, nullptr, {}};
        try {
            std::unique_ptr<TrustStore> trust = make ? make(store) : MakeTrustStore(store);
            if (!trust) {
                throw StoreError("no store for " + store.Location);
            }
            trust->Open();
            entry.Trust = std::move(trust);
        } catch (const StoreError& e) {
            entry.Error = e.what();
        } catch (const std::exception& e) {
            // A failure outside the store's own (memory, the file system) still leaves the others to go on.
            entry.Error = e.what();
        }
        opened.push_back(std::move(entry));
    }
    return opened;
}

namespace {

// A lookup that fails counts as a store lacking the CA: the import then says what is wrong.
bool Holds(const TrustStore& store, std::span<const std::uint8_t> sha1) {
    try {
        return store.Contains(sha1);
    } catch (const StoreError&) {
        return false;
    }
}

} // namespace

std::vector<std::size_t> StoresLacking(const std::vector<OpenedStore>& stores,
                                       std::span<const std::uint8_t> sha1) {
    std::vector<std::size_t> lacking;
    for (std::size_t i = 0; i < stores.size(); ++i) {
        if (stores[i].IsOpen() && !Holds(*stores[i].Trust, sha1)) {
            lacking.push_back(i);
        }
    }
    return lacking;
}

std::vector<StorePlacement> InstallIntoStores(std::vector<OpenedStore>& stores,
                                              std::span<const std::uint8_t> sha1,
                                              std::span<const std::uint8_t> der) {
    std::vector<StorePlacement> placements;
    placements.reserve(stores.size());
    for (std::size_t i = 0; i < stores.size(); ++i) {
        StorePlacement placement{i, Placement::NotOpen, {}};
        if (stores[i].IsOpen()) {
            if (Holds(*stores[i].Trust, sha1)) {
                placement.Result = Placement::AlreadyPresent;
            } else {
                try {
                    stores[i].Trust->Import(der);
                    placement.Result = Placement::Installed;
                } catch (const std::exception& e) {
                    placement.Result = Placement::Failed;
                    placement.Error = e.what();
                }
            }
        }
        placements.push_back(std::move(placement));
    }
    return placements;
}

} // namespace truststore
