#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "korvel/assets/Cache.h"
#include "korvel/assets/CompletionQueue.h"
#include "korvel/assets/Manifest.h"
#include "korvel/assets/Operations.h"
#include "korvel/assets/PlayMode.h"
#include "korvel/assets/TransferEngine.h"
#include "korvel/common/Clock.h"

namespace Korvel::Assets::detail {

// The state behind a `Package`. Completions posted from I/O threads hold it weakly, so a package
// dropped with transfers in flight simply ignores their results.
struct PackageCore : std::enable_shared_from_this<PackageCore> {
  PackageCore(std::string name, std::shared_ptr<CompletionQueue> queue, const Clock& clock)
      : name(std::move(name)), queue(std::move(queue)), clock(clock) {}

  void Initialize(const std::shared_ptr<InitializeOperation>& operation, InitializeParameters parameters);
  void RequestVersion(const std::shared_ptr<RequestVersionOperation>& operation, bool appendTimeTicks, int timeout);
  void UpdateManifest(const std::shared_ptr<UpdateManifestOperation>& operation, const std::string& version,
                      int timeout);
  void LoadAsset(const std::shared_ptr<AssetHandle>& handle, const std::string& address);
  std::shared_ptr<const LoadedAsset> LoadAssetNow(const std::string& address, std::string* error);
  // Positions in the active manifest's files of those that must be downloaded.
  std::vector<std::uint32_t> MissingPositions() const;
  std::vector<ManifestEntry> Missing() const;
  std::vector<ManifestEntry> DropDamaged(const std::vector<std::string>& addresses);
  // True when host mode reads `entry` from the built-in folder rather than from the cache.
  bool FromBuiltin(const ManifestEntry& entry) const;

  // Runs `step` on the owner's thread in a later poll, if the package still exists.
  void Post(std::function<void(PackageCore&)> step);
  // The transfer of a small file from the first of `urls` that answers, into `bytes`.
  static TransferRequest FetchRequest(std::vector<std::string> urls, std::size_t limit, int timeoutSeconds,
                                      std::shared_ptr<std::string> bytes);
  // Fetches a small file from the first of `urls` that answers; `done` takes over its bytes.
  void Fetch(std::vector<std::string> urls, std::size_t limit, int timeoutSeconds,
             std::function<void(PackageCore&, const std::string& error, std::string bytes)> done);
  std::vector<std::string> RemoteUrls(const std::string& fileName) const;
  void Activate(const std::shared_ptr<UpdateManifestOperation>& operation, const std::string& version,
                const std::string& manifestBytes, const std::string& signature, bool storeInCache);
  // Makes the verified manifest the active one, unless it would take the cache back to an older
  // publication; records it as the cache's installed manifest.
  void Take(const std::shared_ptr<UpdateManifestOperation>& operation, Manifest verified,
            const std::string& manifestBytes, const std::string& signature, bool storeInCache);
  // Why `offered` may not replace the installed manifest, or empty.
  static std::string OrderRefusal(const std::optional<InstalledManifest>& installed, const Manifest& offered,
                                  const std::string& offeredSha256);
  // Reads a file of the active manifest from local storage, verified; none with `error` set.
  // Web mode keeps nothing locally: the file is fetched then and there, and verified.
  std::optional<std::string> ReadLocal(const ManifestEntry& entry, std::string* error) const;
  // Fetches a file of the active manifest, waiting for it on this thread; verified.
  std::optional<std::string> FetchNow(const ManifestEntry& entry, std::string* error) const;

  template <class Operation>
  static void Finish(Operation& operation, bool succeeded, std::string error = {}) {
    operation.Complete(succeeded, std::move(error));
  }

  const std::string name;
  const std::shared_ptr<CompletionQueue> queue;
  const Clock& clock;
  bool initializeCalled = false;
  bool initialized = false;
  std::string initializeError;
  std::optional<InitializeParameters> parameters;
  std::optional<PlayMode> mode;
  std::shared_ptr<Cache> cache;
  std::unique_ptr<TransferEngine> fetcher;
  // Shared with the downloaders made from it, which outlive a newer manifest taking its place.
  std::shared_ptr<const Manifest> manifest;
};

// Reports `text` through the asset system's warning handler (owner's thread).
void Warn(const std::string& text);

// Checks `signature` over `manifestBytes` with `key`, then reads the manifest and checks that it
// is the manifest of `packageName` at `version`. Throws `Korvel::DecodingError`.
Manifest VerifyManifest(const std::string& manifestBytes, const std::string& signature, const PublisherKey& key,
                        const std::string& packageName, const std::string& version);

}  // namespace Korvel::Assets::detail
