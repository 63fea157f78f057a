// Feeds arbitrary bytes to the manifest reader, both directly and as a manifest the publisher
// signed (a key the target holds signs each input afresh, so the reader behind the signature
// check is reached). The reader must either refuse the bytes with a decoding error or return a
// manifest whose every name is safe and which writes and reads back unchanged; the signature
// check must pass exactly the bytes that were signed, under the key that signed them. The reader's
// own JSON scanner must accept exactly what the JSON library accepts (within the nesting limit,
// and but for text after a NUL byte, which the library leaves unread) and hand the collector what
// the library's SAX reader hands it.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "detail/ManifestReader.h"
#include "detail/PackageCore.h"
#include "korvel/assets/Crypto.h"
#include "korvel/assets/Manifest.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Json.h"

namespace {

using namespace Korvel::Assets;

using Korvel::Fuzz::Check;

struct Keys {
  SigningKey publisher = SigningKey::Generate();
  PublisherKey key = publisher.PublicKey();
  PublisherKey other = SigningKey::Generate().PublicKey();
};

std::optional<Manifest> Read(std::string_view text) {
  try {
    return ReadManifest(text);
  } catch (const Korvel::DecodingError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Keys keys;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  detail::ManifestCollector scanned;
  detail::ManifestCollector parsed;
  const bool byScanner = detail::JsonScanner(bytes, scanned).Run();
  // The library takes a NUL byte outside a string for the end of the text, so it accepts a value
  // followed by a NUL and anything after it; the scanner reads to the last byte. A NUL anywhere
  // else fails both, so they agree once text holding a NUL counts as refused.
  const bool noNul = bytes.find('\0') == std::string::npos;
  Check(byScanner == (nlohmann::json::sax_parse(bytes, &parsed) && noNul));
  Check(scanned.tooDeep == parsed.tooDeep);
  Check(byScanner == (nlohmann::json::accept(bytes) && noNul && !scanned.tooDeep));
  if (byScanner) Check(scanned.seen == parsed.seen);

  const std::optional<Manifest> read = Read(bytes);
  if (read) {
    for (const ManifestEntry& entry : read->files) Check(IsSafeFileName(entry.name));
    Check(IsSafeVersion(read->packageName) && IsSafeVersion(read->version));
    Check(ReadManifest(WriteManifest(*read)) == *read);
    (void)ReadVersionText(read->version);
  }

  // Signed afresh: the check passes and the reader decides, naming the package and version it
  // was asked for or refusing another.
  const std::string signature = keys.publisher.Sign(bytes);
  Check(keys.key.Verify(bytes, signature));
  const std::string name = read ? read->packageName : "DefaultPackage";
  const std::string version = read ? read->version : "v1";
  try {
    const Manifest verified = detail::VerifyManifest(bytes, signature, keys.key, name, version);
    Check(read && verified == *read);
  } catch (const Korvel::DecodingError&) {
    Check(!read);
  }
  if (read) {
    try {
      (void)detail::VerifyManifest(bytes, signature, keys.key, name + "x", version);
      std::abort();
    } catch (const Korvel::DecodingError&) {
    }
  }

  // Not signed by that key, or not those bytes: refused before the reader sees them.
  Check(!keys.other.Verify(bytes, signature));
  std::string altered = signature;
  altered[size % altered.size()] ^= static_cast<char>(1 + size % 255);
  Check(!keys.key.Verify(bytes, altered));
  Check(!keys.key.Verify(bytes + " ", signature));
  Check(!keys.key.Verify(bytes, signature.substr(0, 63)));
  try {
    (void)detail::VerifyManifest(bytes, altered, keys.key, name, version);
    std::abort();
  } catch (const Korvel::DecodingError&) {
  }
  return 0;
}
