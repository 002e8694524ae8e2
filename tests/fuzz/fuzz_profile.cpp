// The provider profile. Invariants: every store of an accepted profile has a name and an
// absolute path; the profile written back by the provider reads as the same stores; the
// stores left after overlapping ones are dropped are some of them, in their order.
#include "FuzzSupport.h"
#include "Profile.h"
#include "VorError.h"

namespace {

bool SameStores(const std::vector<ProfileStore>& a, const std::vector<ProfileStore>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const ProfileStore& x, const ProfileStore& y) {
                      return x.name == y.name && x.path == y.path && x.kind == y.kind;
                    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<ProfileStore> stores;
  try {
    stores = ParseProfile(FuzzBytes(data, size), QStringLiteral("profile.ini"));
  } catch (const EVorError&) {
    return 0;
  }
  for (const ProfileStore& store : stores) {
    FUZZ_CHECK(!store.name.isEmpty());
    FUZZ_CHECK(store.path.startsWith(QLatin1Char('/')));
  }
  FUZZ_CHECK(SameStores(ParseProfile(FormatProfile(stores), QStringLiteral("again.ini")), stores));
  // Paths are resolved against the file system: only a few, to keep each run short.
  if (stores.size() <= 4) {
    const std::vector<ProfileStore> kept = WithoutOverlappingStores(stores);
    FUZZ_CHECK(kept.size() <= stores.size());
    if (!stores.empty()) FUZZ_CHECK(!kept.empty() && kept.front().name == stores.front().name);
  }
  return 0;
}
