/*
 * Runs a content package on the device: it learns the current version, takes over a signed
 * manifest for it, and loads assets by address from a folder, a cache or the network. Package is a
 * thin front whose asynchronous methods create an operation or handle and pass it to the shared
 * PackageCore, which finishes it in a step posted to its queue. Initialize has to come first,
 * because it fixes the mode and the parameters that the later calls switch on. A manifest must
 * then be active before an asset can be found.
 */
#include "korvel/assets/Package.h"

#include <condition_variable>
#include <filesystem>

#include "detail/PackageCore.h"
#include "korvel/assets/Crypto.h"
#include "korvel/assets/DeploymentContent.h"
#include "korvel/assets/MemorySink.h"
#include "korvel/assets/PackageBuilder.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Mutex.h"

namespace Korvel::Assets {
namespace fs = std::filesystem;

namespace detail {
namespace {

// Passes through ReadVersionText like a version read from a file, so it has to stay a text which
// that function accepts.
constexpr const char* kSimulatedVersion = "Simulate";
// Version texts and signatures are fetched into memory, so each request hands its limit to the
// MemorySink; manifests and assets use kMaxManifestBytes and the size in their entry instead.
constexpr std::size_t kMaxVersionBytes = 4096;
constexpr std::size_t kMaxSignatureBytes = 1024;
// A load that cannot wait, in web mode, fetches the file there and then, within this limit.
constexpr int kSyncFetchSeconds = 60;

// Joins several lambdas into one callable for std::visit, so a parameter type without a matching
// lambda fails to compile rather than being skipped at run time.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Returns a reference into the given parameters, which must therefore outlive its use. The empty
// optional is static so that the reference stays valid for editor simulation, which has no key.
const std::optional<PublisherKey>& KeyOf(const InitializeParameters& parameters) {
  static const std::optional<PublisherKey> none;
  if (auto* p = std::get_if<OfflineParameters>(&parameters)) return p->publisherKey;
  if (auto* p = std::get_if<HostParameters>(&parameters)) return p->publisherKey;
  if (auto* p = std::get_if<WebParameters>(&parameters)) return p->publisherKey;
  return none;
}

// An empty path and a path that cannot be examined both count as no folder; the error_code
// overload keeps the check from throwing.
bool IsFolder(const fs::path& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(path, error);
}

// Returns an empty string when the bytes match the entry, otherwise the reason. The size goes
// first because it is cheap and spares hashing content that is already known to differ.
std::string CheckContent(const ManifestEntry& entry, const std::string& bytes) {
  if (bytes.size() != entry.size) return "size does not match the manifest";
  if (Sha256::Hex(bytes) != entry.sha256) return "content does not match the manifest";
  return {};
}

}  // namespace

// Turns raw bytes into a manifest only if they are signed, and are the ones asked for. Throws
// DecodingError on a mismatch, which UpdateManifest relies on to pass over a kept manifest and
// look further.
Manifest VerifyManifest(const std::string& manifestBytes, const std::string& signature, const PublisherKey& key,
                        const std::string& packageName, const std::string& version) {
  // The signature covers the bytes as they arrived, so it is checked before parsing; a manifest
  // parsed and written out again need not give the same bytes.
  if (!key.Verify(manifestBytes, signature)) {
    throw DecodingError("manifest signature does not check out against the publisher key");
  }
  Manifest manifest = ReadManifest(manifestBytes);
  // A valid signature shows who published the manifest, not which one it is: a manifest of another
  // package or version signed with the same key would pass the check above.
  if (manifest.packageName != packageName || manifest.version != version) {
    throw DecodingError("manifest is not the one of " + packageName + " " + version);
  }
  return manifest;
}

// Queues a step that holds the core weakly, so waiting work does not keep it alive. If the core is
// gone when the step's turn comes, the step is dropped and does not run.
void PackageCore::Post(std::function<void(PackageCore&)> step) {
  queue->Post([weak = weak_from_this(), step = std::move(step)] {
    if (auto self = weak.lock()) step(*self);
  });
}

// Lists the addresses for one file in order of preference: in web mode the web server's own copy,
// when a base URL is set, then the main and the fallback server. Offline and simulation modes get
// an empty list.
std::vector<std::string> PackageCore::RemoteUrls(const std::string& fileName) const {
  std::vector<std::string> urls;
  if (auto* host = std::get_if<HostParameters>(&*parameters)) {
    urls.push_back(host->remoteServices->GetRemoteMainURL(fileName));
    urls.push_back(host->remoteServices->GetRemoteFallbackURL(fileName));
  } else if (auto* web = std::get_if<WebParameters>(&*parameters)) {
    if (!web->webServerBaseUrl.empty()) urls.push_back(web->webServerBaseUrl + "/" + fileName);
    urls.push_back(web->remoteServices->GetRemoteMainURL(fileName));
    urls.push_back(web->remoteServices->GetRemoteFallbackURL(fileName));
  }
  return urls;
}

TransferRequest PackageCore::FetchRequest(std::vector<std::string> urls, std::size_t limit, int timeoutSeconds,
                                          std::shared_ptr<std::string> bytes) {
  TransferRequest request;
  // Counts the addresses before the next line moves them away. Three addresses give two retries,
  // so three attempts in all.
  request.retries = static_cast<int>(urls.size()) - 1;
  request.urls = std::move(urls);
  // A timeout of zero or below becomes one second. The same value bounds both a stall and the
  // whole transfer.
  request.stallTimeout = std::chrono::seconds(std::max(1, timeoutSeconds));
  request.totalTimeout = request.stallTimeout;
  request.sink = std::make_unique<MemorySink>(std::move(bytes), limit);
  return request;
}

// Downloads into memory and hands error and bytes to `done` in a queue step; an empty error means
// success. `done` gets the core as an argument and should not capture `this`, since the core may
// be gone by then.
void PackageCore::Fetch(std::vector<std::string> urls, std::size_t limit, int timeoutSeconds,
                        std::function<void(PackageCore&, const std::string&, std::string)> done) {
  auto bytes = std::make_shared<std::string>();
  TransferRequest request = FetchRequest(std::move(urls), limit, timeoutSeconds, bytes);
  // The callback owns its own reference to the queue, so it can still post when the core has been
  // destroyed during the transfer; the posted step then finds the weak pointer empty and stops.
  request.onDone = [weak = weak_from_this(), queue = queue, bytes, done = std::move(done)](const std::string& error) {
    queue->Post([weak, bytes, done, error] {
      if (auto self = weak.lock()) done(*self, error, std::move(*bytes));
    });
  };
  fetcher->Submit(std::move(request));
}

// Checks the parameters for their mode, fills in a missing publisher key, then creates what the
// mode needs. The first error stops the later stages, and its text is kept so that later requests
// can repeat it. The outcome is posted, so the caller holds the operation before it finishes.
void PackageCore::Initialize(const std::shared_ptr<InitializeOperation>& operation, InitializeParameters given) {
  std::string error;
  if (initializeCalled) {
    Post([operation](PackageCore&) { Finish(*operation, false, "package is already initialised"); });
    return;
  }
  // Set before anything is checked, so a failed initialisation also uses up the one attempt: a
  // second call is refused, whatever came of the first.
  initializeCalled = true;
  std::visit(Overloaded{
                 [&](const EditorSimulationParameters& p) {
                   mode = PlayMode::EditorSimulation;
                   if (!IsFolder(p.packageRoot)) error = "package root is not a folder: " + p.packageRoot.string();
                 },
                 [&](const OfflineParameters& p) {
                   mode = PlayMode::Offline;
                   if (!IsFolder(p.builtinRoot)) error = "built-in folder is missing: " + p.builtinRoot.string();
                 },
                 [&](const HostParameters& p) {
                   mode = PlayMode::Host;
                   if (!p.remoteServices) error = "host mode needs remote services";
                   if (p.cacheRoot.empty()) error = "host mode needs a cache folder";
                 },
                 [&](const WebParameters& p) {
                   mode = PlayMode::Web;
                   if (!p.remoteServices) error = "web mode needs remote services";
                 },
             },
             given);
  // From here on, an initialised package in a mode other than editor simulation has a key.
  // Activate and UpdateManifest dereference KeyOf without a test on the strength of this.
  if (error.empty() && *mode != PlayMode::EditorSimulation && !KeyOf(given)) {
    // A caller that names no key gets the deployment's.
    try {
      if (std::optional<PublisherKey> configured = DeploymentContent::ConfiguredPublisherKey()) {
        std::visit(Overloaded{[](EditorSimulationParameters&) {}, [&](auto& p) { p.publisherKey = *configured; }},
                   given);
      } else {
        error = "no publisher key: signed manifests cannot be checked";
      }
    } catch (const std::exception& failure) {
      error = failure.what();
    }
  }
  // Host mode alone keeps a cache. Take uses the pointer itself as the sign whether installed
  // manifests are recorded, so creating a cache in another mode would switch that on there too.
  if (error.empty() && *mode == PlayMode::Host) {
    try {
      cache = std::make_shared<Cache>(std::get<HostParameters>(given).cacheRoot);
    } catch (const std::exception& failure) {
      error = failure.what();
    }
  }
  // Offline and simulation modes leave the fetcher null, so Fetch and FetchNow may be called in
  // host and web mode only.
  if (error.empty() && (*mode == PlayMode::Host || *mode == PlayMode::Web)) {
    fetcher = std::make_unique<TransferEngine>(4, clock);
  }
  // Moved last, because the key, the cache folder and the mode checks above still read `given`.
  parameters = std::move(given);
  initialized = error.empty();
  initializeError = error;
  Post([operation, error](PackageCore&) { Finish(*operation, error.empty(), error); });
}

void PackageCore::RequestVersion(const std::shared_ptr<RequestVersionOperation>& operation, bool appendTimeTicks,
                                 int timeout) {
  // A failed initialisation is reported through the operation and not thrown; the later switch
  // needs `mode` and `parameters` to be set.
  if (!initialized) {
    Post([operation, why = initializeError](PackageCore&) {
      Finish(*operation, false, "package initialisation failed: " + why);
    });
    return;
  }
  // Shared by the modes so that a version text is parsed and checked the same way wherever it came
  // from. It catches parse errors itself, since it runs inside queue steps with no caller to
  // receive them.
  auto succeed = [operation](const std::string& text) {
    try {
      operation->version_ = ReadVersionText(text);
      Finish(*operation, true);
    } catch (const std::exception& failure) {
      Finish(*operation, false, failure.what());
    }
  };
  switch (*mode) {
    case PlayMode::EditorSimulation:
      Post([succeed](PackageCore&) { succeed(kSimulatedVersion); });
      return;
    case PlayMode::Offline:
      Post([succeed, operation](PackageCore& self) {
        try {
          succeed(
              ReadWholeFile(std::get<OfflineParameters>(*self.parameters).builtinRoot / VersionFileName(self.name)));
        } catch (const std::exception& failure) {
          Finish(*operation, false, failure.what());
        }
      });
      return;
    case PlayMode::Host:
    case PlayMode::Web: {
      std::vector<std::string> urls = RemoteUrls(VersionFileName(name));
      // A query that changes with the clock keeps an HTTP cache on the way from answering with an
      // old version text. At 5000 ms the address ends in "?t=5000".
      if (appendTimeTicks) {
        for (std::string& url : urls) url += "?t=" + std::to_string(clock.UnixMillis());
      }
      Fetch(std::move(urls), kMaxVersionBytes, timeout,
            [operation, succeed](PackageCore&, const std::string& error, const std::string& bytes) {
              if (!error.empty()) {
                Finish(*operation, false, "version request failed: " + error);
              } else {
                succeed(bytes);
              }
            });
      return;
    }
  }
}

// Verifies bytes that have not been checked yet and passes them to Take. Callers that already hold
// a verified manifest go to Take directly and save a second check.
void PackageCore::Activate(const std::shared_ptr<UpdateManifestOperation>& operation, const std::string& version,
                           const std::string& manifestBytes, const std::string& signature, bool storeInCache) {
  try {
    Take(operation, VerifyManifest(manifestBytes, signature, *KeyOf(*parameters), name, version), manifestBytes,
         signature, storeInCache);
  } catch (const std::exception& failure) {
    Finish(*operation, false, failure.what());
  }
}

// Gives an empty string when the offered manifest may be taken. With no installed record there is
// nothing to compare with, so a first manifest passes at any sequence.
std::string PackageCore::OrderRefusal(const std::optional<InstalledManifest>& installed, const Manifest& offered,
                                      const std::string& offeredSha256) {
  // The device never goes back to an older publication, however validly it is signed.
  return installed ? CheckManifestOrder(*installed, offered, offeredSha256) : std::string();
}

// Makes a verified manifest the active one. In host mode the order check runs before anything is
// written, and the member is replaced last, so a refusal or a cache error leaves the manifest that
// was active in place.
void PackageCore::Take(const std::shared_ptr<UpdateManifestOperation>& operation, Manifest verified,
                       const std::string& manifestBytes, const std::string& signature, bool storeInCache) {
  try {
    if (cache) {
      InstalledManifest offered{verified.sequence, verified.version, Sha256::Hex(manifestBytes)};
      std::string unreadable;
      const std::optional<InstalledManifest> installed = cache->Installed(name, &unreadable);
      if (!unreadable.empty()) Warn(unreadable);
      if (std::string refusal = OrderRefusal(installed, verified, offered.sha256); !refusal.empty()) {
        Finish(*operation, false, refusal);
        return;
      }
      // The manifest is stored before it is recorded as installed, so an error in storing it does
      // not leave a record of a manifest the cache lacks.
      if (storeInCache) cache->StoreManifest(name, verified.version, manifestBytes, signature);
      // Taking the installed manifest again, as on an ordinary restart, changes nothing in the
      // record and skips the write.
      if (installed != offered) cache->SetInstalled(name, offered);
    }
    manifest = std::make_shared<const Manifest>(std::move(verified));
    Finish(*operation, true);
  } catch (const std::exception& failure) {
    Finish(*operation, false, failure.what());
  }
}

// Host mode tries three sources in turn: the copy kept in the cache, the built-in folder, then the
// servers. Offline mode reads its folder, web mode goes straight to the servers, and simulation
// builds a manifest from the source files.
void PackageCore::UpdateManifest(const std::shared_ptr<UpdateManifestOperation>& operation, const std::string& version,
                                 int timeout) {
  std::string refusal;
  if (!initialized)
    refusal = "package initialisation failed: " + initializeError;
  else if (version.empty())
    refusal = "package version is empty";
  else if (!IsSafeVersion(version))
    refusal = "package version is not usable";
  if (!refusal.empty()) {
    Post([operation, refusal](PackageCore&) { Finish(*operation, false, refusal); });
    return;
  }
  switch (*mode) {
    case PlayMode::EditorSimulation:
      // Simulation has no signed manifest, so the source folder is scanned on each update and
      // changed files show up without a build. The version is simply the one the caller passed.
      Post([operation, version](PackageCore& self) {
        try {
          Manifest simulated;
          simulated.packageName = self.name;
          simulated.version = version;
          simulated.files = ScanSourceFolder(std::get<EditorSimulationParameters>(*self.parameters).packageRoot);
          self.manifest = std::make_shared<const Manifest>(std::move(simulated));
          Finish(*operation, true);
        } catch (const std::exception& failure) {
          Finish(*operation, false, failure.what());
        }
      });
      return;
    case PlayMode::Offline:
      Post([operation, version](PackageCore& self) {
        const fs::path root = std::get<OfflineParameters>(*self.parameters).builtinRoot;
        try {
          self.Activate(operation, version, ReadWholeFile(root / ManifestFileName(self.name, version)),
                        ReadWholeFile(root / SignatureFileName(self.name, version)), false);
        } catch (const std::exception& failure) {
          Finish(*operation, false, failure.what());
        }
      });
      return;
    case PlayMode::Host:
      if (auto stored = cache->LoadManifest(name, version)) {
        // A kept manifest is trusted only if it still checks out; otherwise fetch it afresh.
        try {
          auto verified = std::make_shared<Manifest>(
              VerifyManifest(stored->first, stored->second, *KeyOf(*parameters), name, version));
          // A kept manifest older than the installed one may have been published again under a
          // newer sequence: then the server's copy decides.
          if (OrderRefusal(cache->Installed(name), *verified, Sha256::Hex(stored->first)).empty()) {
            // The manifest and its bytes move into the step, since `stored` ends with this block.
            // Take checks the order again when the step runs, as another update may have been
            // taken by then.
            Post([operation, verified, stored = std::move(*stored)](PackageCore& self) {
              self.Take(operation, std::move(*verified), stored.first, stored.second, false);
            });
            return;
          }
        } catch (const DecodingError&) {
        }
      }
      if (const fs::path builtin = std::get<HostParameters>(*parameters).builtinRoot; IsFolder(builtin)) {
        std::error_code error;
        // Only the presence of a manifest for this version is tested here. Once it exists, the
        // built-in copy decides the outcome, and an error in reading or verifying it ends the
        // operation.
        if (fs::exists(builtin / ManifestFileName(name, version), error)) {
          Post([operation, version, builtin](PackageCore& self) {
            try {
              self.Activate(operation, version, ReadWholeFile(builtin / ManifestFileName(self.name, version)),
                            ReadWholeFile(builtin / SignatureFileName(self.name, version)), false);
            } catch (const std::exception& failure) {
              Finish(*operation, false, failure.what());
            }
          });
          return;
        }
      }
      [[fallthrough]];
    case PlayMode::Web: {
      // Manifest and signature travel separately; whichever arrives second completes the update.
      struct Pair {
        std::optional<std::string> manifest, signature;
        std::string error;
      };
      auto pair = std::make_shared<Pair>();
      // Only host mode has a cache to store a downloaded manifest in; in web mode it is fetched
      // again for each update.
      const bool store = *mode == PlayMode::Host;
      auto settle = [operation, version, pair, store](PackageCore& self) {
        // Runs after each of the two replies but does nothing until both slots are filled, so the
        // operation finishes once, on the second.
        if (!pair->manifest || !pair->signature) return;
        if (!pair->error.empty()) {
          Finish(*operation, false, pair->error);
        } else {
          self.Activate(operation, version, *pair->manifest, *pair->signature, store);
        }
      };
      // Builds the handler for one of the two slots. A failed transfer fills its slot too, with
      // whatever bytes came; otherwise settle would wait for it without end. The first error is
      // kept and a later one is dropped.
      auto take = [pair, settle](std::optional<std::string> Pair::*slot) {
        return [pair, settle, slot](PackageCore& self, const std::string& error, std::string bytes) {
          if (!error.empty() && pair->error.empty()) pair->error = "manifest update failed: " + error;
          (*pair).*slot = std::move(bytes);
          settle(self);
        };
      };
      Fetch(RemoteUrls(ManifestFileName(name, version)), kMaxManifestBytes, timeout, take(&Pair::manifest));
      Fetch(RemoteUrls(SignatureFileName(name, version)), kMaxSignatureBytes, timeout, take(&Pair::signature));
      return;
    }
  }
}

// Gets the bytes of one entry from wherever the mode keeps them, and sets `error` when it returns
// nothing. Simulation skips the content check, so a source file edited since the scan still loads.
std::optional<std::string> PackageCore::ReadLocal(const ManifestEntry& entry, std::string* error) const {
  auto readChecked = [&](const fs::path& path, bool check) -> std::optional<std::string> {
    try {
      std::string bytes = ReadWholeFile(path);
      if (check) {
        *error = CheckContent(entry, bytes);
        if (!error->empty()) return std::nullopt;
      }
      return bytes;
    } catch (const std::exception& failure) {
      *error = failure.what();
      return std::nullopt;
    }
  };
  switch (*mode) {
    case PlayMode::EditorSimulation:
      return readChecked(std::get<EditorSimulationParameters>(*parameters).packageRoot / fs::path(entry.name), false);
    case PlayMode::Offline:
      return readChecked(std::get<OfflineParameters>(*parameters).builtinRoot / fs::path(entry.name), true);
    case PlayMode::Host: {
      // A built-in file goes before the cache, matching MissingPositions, which does not ask for a
      // download of such a file.
      if (FromBuiltin(entry)) {
        return readChecked(std::get<HostParameters>(*parameters).builtinRoot / fs::path(entry.name), true);
      }
      std::optional<std::string> bytes = cache->Has(entry) ? cache->Read(entry) : std::nullopt;
      if (!bytes) {
        *error = "not downloaded: " + entry.name;
        return std::nullopt;
      }
      *error = CheckContent(entry, *bytes);
      if (!error->empty()) {
        // Damaged on the device: drop it, so the next update counts it missing and fetches it.
        cache->Evict(entry);
        *error += "; dropped from the cache, the next update downloads it again";
        return std::nullopt;
      }
      return bytes;
    }
    case PlayMode::Web:
      return FetchNow(entry, error);
  }
  return std::nullopt;
}

// Blocks the calling thread until the transfer ends. Its callback signals directly instead of
// posting to the queue, because a wait on the thread that runs the queue would hold up the very
// step it waits for.
std::optional<std::string> PackageCore::FetchNow(const ManifestEntry& entry, std::string* error) const {
  // Shared with the callback, which may still run after the wait has given up and this function
  // has returned. An unset error means the transfer is still going; an empty one means success.
  struct Outcome {
    Mutex mutex;
    std::condition_variable ended;
    std::optional<std::string> error KORVEL_GUARDED_BY(mutex);
  };
  auto outcome = std::make_shared<Outcome>();
  auto bytes = std::make_shared<std::string>();
  std::vector<std::string> urls = RemoteUrls(entry.name);
  // The transfer ends by itself within its time limits on every address; the wall-clock bound
  // only guards against a clock that a test holds still.
  const auto bound = std::chrono::seconds(kSyncFetchSeconds) * static_cast<int>(urls.size() + 1);
  TransferRequest request = FetchRequest(std::move(urls), entry.size, kSyncFetchSeconds, bytes);
  request.onDone = [outcome](const std::string& transferError) {
    MutexLock lock(outcome->mutex);
    outcome->error = transferError;
    outcome->ended.notify_all();
  };
  fetcher->Submit(std::move(request));
  MutexLock lock(outcome->mutex);
  const auto ended = [&]() KORVEL_REQUIRES(outcome->mutex) { return outcome->error.has_value(); };
  if (!lock.WaitFor(outcome->ended, bound, ended)) {
    *error = "timed out fetching " + entry.name;
    return std::nullopt;
  }
  if (!outcome->error->empty()) {
    *error = *outcome->error;
    return std::nullopt;
  }
  *error = CheckContent(entry, *bytes);
  if (!error->empty()) return std::nullopt;
  return std::move(*bytes);
}

// Looks up the address in the active manifest and reads the entry at once on the calling thread.
// In web mode this means a blocking download.
std::shared_ptr<const LoadedAsset> PackageCore::LoadAssetNow(const std::string& address, std::string* error) {
  if (!manifest) {
    *error = "no manifest is active";
    return nullptr;
  }
  const ManifestEntry* entry = manifest->FindByAddress(address);
  if (entry == nullptr) {
    *error = "no asset at " + address;
    return nullptr;
  }
  std::optional<std::string> bytes = ReadLocal(*entry, error);
  if (!bytes) return nullptr;
  return std::make_shared<LoadedAsset>(address, entry->kind, std::move(*bytes));
}

// In web mode a known address is fetched without blocking. An unknown address, a missing manifest
// and the other modes go through the posted step, which reads the content or reports why it
// cannot.
void PackageCore::LoadAsset(const std::shared_ptr<AssetHandle>& handle, const std::string& address) {
  if (mode == PlayMode::Web && manifest) {
    if (const ManifestEntry* entry = manifest->FindByAddress(address)) {
      Fetch(RemoteUrls(entry->name), entry->size, 60,
            [handle, entry = *entry](PackageCore&, const std::string& error, const std::string& bytes) {
              std::string why = error.empty() ? CheckContent(entry, bytes) : error;
              if (why.empty()) handle->asset_ = std::make_shared<LoadedAsset>(entry.address, entry.kind, bytes);
              Finish(*handle, why.empty(), why);
            });
      return;
    }
  }
  Post([handle, address](PackageCore& self) {
    std::string error;
    handle->asset_ = self.LoadAssetNow(address, &error);
    Finish(*handle, handle->asset_ != nullptr, error);
  });
}

// Valid in host mode only, as std::get throws for other parameters. It compares sizes and not
// content, which keeps a pass over a whole manifest cheap; ReadLocal checks the hash. For a
// missing file, file_size gives the largest value of its type, which does not match a real size.
bool PackageCore::FromBuiltin(const ManifestEntry& entry) const {
  const fs::path& builtin = std::get<HostParameters>(*parameters).builtinRoot;
  std::error_code ignored;
  // Without the test for an empty folder, the bare name would be looked up in the working
  // directory.
  return !builtin.empty() && fs::file_size(builtin / fs::path(entry.name), ignored) == entry.size;
}

// Returns indices into manifest->files, so they mean something only together with the manifest
// active at the call. Built-in files are filtered out first, and the cache is asked about the
// rest.
std::vector<std::uint32_t> PackageCore::MissingPositions() const {
  if (!manifest) throw InvalidOperationError("no manifest is active; update the manifest first");
  if (mode != PlayMode::Host) return {};
  const bool withBuiltin = !std::get<HostParameters>(*parameters).builtinRoot.empty();
  std::vector<std::uint32_t> notBuiltin;
  for (std::uint32_t position = 0; position < manifest->files.size(); ++position) {
    if (!withBuiltin || !FromBuiltin(manifest->files[position])) notBuiltin.push_back(position);
  }
  return cache->Lacking(manifest->files, std::move(notBuiltin));
}

std::vector<ManifestEntry> PackageCore::Missing() const {
  std::vector<ManifestEntry> missing;
  for (std::uint32_t position : MissingPositions()) missing.push_back(manifest->files[position]);
  return missing;
}

// Checks the cached copies of the given addresses and evicts those that cannot be read or do not
// match. Unknown addresses, built-in files and files not in the cache are passed over, so the
// result names just what was evicted.
std::vector<ManifestEntry> PackageCore::DropDamaged(const std::vector<std::string>& addresses) {
  if (!manifest) throw InvalidOperationError("no manifest is active; update the manifest first");
  std::vector<ManifestEntry> dropped;
  if (mode != PlayMode::Host) return dropped;  // no other mode keeps a cache
  for (const std::string& address : addresses) {
    const ManifestEntry* entry = manifest->FindByAddress(address);
    if (entry == nullptr || FromBuiltin(*entry) || !cache->Has(*entry)) continue;
    const std::optional<std::string> bytes = cache->Read(*entry);
    if (bytes && CheckContent(*entry, *bytes).empty()) continue;
    cache->Evict(*entry);
    dropped.push_back(*entry);
  }
  return dropped;
}

}  // namespace detail

Package::Package(std::shared_ptr<detail::PackageCore> core) : core_(std::move(core)) {}
Package::~Package() = default;

const std::string& Package::PackageName() const { return core_->name; }

std::shared_ptr<InitializeOperation> Package::InitializeAsync(InitializeParameters parameters) {
  auto operation = std::make_shared<InitializeOperation>();
  core_->Initialize(operation, std::move(parameters));
  return operation;
}

std::shared_ptr<RequestVersionOperation> Package::RequestPackageVersionAsync(bool appendTimeTicks, int timeoutSeconds) {
  // Throws only if InitializeAsync was never called. A call that failed passes this test, and its
  // error comes back through the operation.
  if (!core_->initializeCalled) throw InvalidOperationError("package " + core_->name + " is not initialised");
  auto operation = std::make_shared<RequestVersionOperation>();
  core_->RequestVersion(operation, appendTimeTicks, timeoutSeconds);
  return operation;
}

std::shared_ptr<UpdateManifestOperation> Package::UpdatePackageManifestAsync(const std::string& version,
                                                                             int timeoutSeconds) {
  if (!core_->initializeCalled) throw InvalidOperationError("package " + core_->name + " is not initialised");
  auto operation = std::make_shared<UpdateManifestOperation>();
  core_->UpdateManifest(operation, version, timeoutSeconds);
  return operation;
}

std::vector<ManifestEntry> Package::MissingFiles() const { return core_->Missing(); }

std::vector<ManifestEntry> Package::DropDamagedFiles(const std::vector<std::string>& addresses) {
  return core_->DropDamaged(addresses);
}

std::shared_ptr<Downloader> Package::CreateResourceDownloader(int parallelLimit, int retryCount, int timeoutSeconds) {
  // Comes first because it throws when no manifest is active. Outside host mode the list is empty,
  // and the downloader gets neither remote services nor a cache.
  std::vector<std::uint32_t> missing = core_->MissingPositions();
  std::shared_ptr<IRemoteServices> remote;
  if (auto* host = std::get_if<HostParameters>(&*core_->parameters)) remote = host->remoteServices;
  DownloaderOptions options;
  options.parallelLimit = parallelLimit;
  options.retryCount = retryCount;
  options.timeout = std::chrono::seconds(std::max(1, timeoutSeconds));
  return std::make_shared<Downloader>(core_->name, core_->manifest, std::move(missing), core_->cache, std::move(remote),
                                      core_->queue, options, core_->clock);
}

std::shared_ptr<AssetHandle> Package::LoadAssetAsync(const std::string& address, unsigned /*priority*/) {
  auto handle = std::make_shared<AssetHandle>();
  core_->LoadAsset(handle, address);
  return handle;
}

// The reason for a failure is dropped, so a null result is all the caller sees; LoadAssetAsync
// gives the text as well.
std::shared_ptr<const LoadedAsset> Package::LoadAssetSync(const std::string& address) {
  std::string ignored;
  return core_->LoadAssetNow(address, &ignored);
}

// The pointer is borrowed. A later manifest update can free the object behind it, so it should not
// be kept across one.
const Manifest* Package::ActiveManifest() const { return core_->manifest.get(); }

std::optional<PlayMode> Package::Mode() const { return core_->mode; }

SimulateBuildResult SimulateBuild(const std::string& packageName, const fs::path& sourceRoot) {
  if (!IsSafeVersion(packageName)) throw ArgumentError("unsuitable package name", "packageName");
  (void)ScanSourceFolder(sourceRoot);
  return SimulateBuildResult{sourceRoot};
}

}  // namespace Korvel::Assets
