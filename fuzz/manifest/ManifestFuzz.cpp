// Feeds arbitrary bytes to the manifest reader: it must either refuse them with a decoding error
// or return a manifest whose every name is safe and which writes and reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvel/assets/Manifest.h"
#include "korvel/common/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace Korvel::Assets;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Manifest manifest;
  try {
    manifest = ReadManifest(text);
  } catch (const Korvel::DecodingError&) {
    return 0;
  }
  for (const ManifestEntry& entry : manifest.files) {
    if (!IsSafeFileName(entry.name)) std::abort();
  }
  if (ReadManifest(WriteManifest(manifest)) != manifest) std::abort();
  (void)ReadVersionText(manifest.version);
  return 0;
}
