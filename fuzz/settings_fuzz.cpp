// The settings file: whatever load_settings accepts, save_settings then load_settings gives back
// unchanged.
#include "fuzz_support.h"
#include "store/settings.h"

using namespace olm;
using namespace olm::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SettingsLocation where{write_scratch("olm.set", data, size), scratch_folder()};
  Settings first, second;
  load_settings(first, where, {});
  FUZZ_CHECK(save_settings(first, where, {}));
  load_settings(second, where, {});
  FUZZ_CHECK(first == second);
  return 0;
}
