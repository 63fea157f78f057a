#include "korvel/hotupdate/Runtime.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <string_view>

#include "korvel/common/Errors.h"
#include "korvel/common/Mutex.h"
#include "korvel/hotupdate/ModuleImage.h"

namespace Korvel::HotUpdate {
namespace {

constexpr std::string_view kMarker = "KORVEL-AOT-METADATA ";
constexpr std::string_view kFormatVersion = "1";

struct RuntimeState {
  Mutex mutex;
  std::map<std::string, std::string> declared KORVEL_GUARDED_BY(mutex);    // assembly name -> fingerprint
  std::map<std::string, std::string> registered KORVEL_GUARDED_BY(mutex);  // assembly name -> the metadata bytes
};

RuntimeState& State() {
  static RuntimeState state;
  return state;
}

// Uppercase digits are refused so that a fingerprint has one spelling; consistent mode compares
// fingerprints as plain strings.
bool IsLowerHex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

struct Header {
  std::string assembly;
  std::string fingerprint;
};

// Reads the header lines; returns the failure code, or OK with `header` filled.
MetadataResult ReadHeader(std::string_view text, Header& header) {
  if (text.substr(0, kMarker.size()) != kMarker) return MetadataResult::NOT_METADATA;
  std::size_t position = 0;
  bool first = true;
  // Each line must end in a newline, and only an empty line ends the header. Text that runs out
  // before that empty line is UNSUPPORTED_FORMAT; the payload after it is not looked at.
  for (;;) {
    std::size_t end = text.find('\n', position);
    if (end == std::string_view::npos) return MetadataResult::UNSUPPORTED_FORMAT;
    std::string_view line = text.substr(position, end - position);
    position = end + 1;
    if (first) {
      // The marker has no newline, so the first line is at least as long as the marker and this
      // substr stays in range. The whole rest of the line must match: "1" passes, "10" does not.
      if (line.substr(kMarker.size()) != kFormatVersion) return MetadataResult::UNSUPPORTED_FORMAT;
      first = false;
      continue;
    }
    if (line.empty()) break;
    // Splits at the first equals sign, so "assembly=a=b" gives the value "a=b". When a key is
    // repeated, the last line wins.
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return MetadataResult::UNSUPPORTED_FORMAT;
    std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    if (key == "assembly") {
      header.assembly = std::string(value);
    } else if (key == "fingerprint") {
      if (!IsLowerHex64(value)) return MetadataResult::UNSUPPORTED_FORMAT;
      header.fingerprint = std::string(value);
    }
    // Other keys are left for later format additions.
  }
  // Checked after the loop because the keys may come in any order. A name of 256 bytes is still
  // accepted.
  if (header.assembly.empty() || header.assembly.size() > 256) return MetadataResult::UNSUPPORTED_FORMAT;
  return MetadataResult::OK;
}

// Records the registrar's calls so the assembly can list its types.
class RecordingRegistrar final : public ITypeRegistrar {
 public:
  // Holds a reference, so the wrapped registrar must outlive this object.
  explicit RecordingRegistrar(ITypeRegistrar& inner) : inner_(inner) {}
  void RegisterComponentType(const std::string& typeName, const std::type_info& type, Factory factory) override {
    inner_.RegisterComponentType(typeName, type, std::move(factory));
    // Added after the inner call, so a type whose registration throws is not listed.
    names.push_back(typeName);
  }
  // Overridden as well because the inherited default would drop the cast before it reached the
  // inner registrar.
  void RegisterComponentTypeWithCast(const std::string& typeName, const std::type_info& type, Factory factory,
                                     CastThrower cast) override {
    inner_.RegisterComponentTypeWithCast(typeName, type, std::move(factory), cast);
    names.push_back(typeName);
  }
  std::vector<std::string> names;

 private:
  ITypeRegistrar& inner_;
};

// The modules loaded so far, by the SHA-256 of their bytes, and what a fatal-signal report says.
struct LoadedModules {
  Mutex mutex;  // dlerror() is per thread, but keep loads and entry points serial
  std::map<std::string, std::shared_ptr<Assembly>> byDigest KORVEL_GUARDED_BY(mutex);
  std::string names KORVEL_GUARDED_BY(mutex);              // modules whose entry point ran, comma separated
  std::deque<std::string> notes KORVEL_GUARDED_BY(mutex);  // every note published: never changed or freed
};

LoadedModules& Modules() {
  static LoadedModules modules;
  return modules;
}

std::atomic<const char*> g_gameCodeNote{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "the note is read from signal handlers");

void PublishNote(LoadedModules& modules, std::string note) KORVEL_REQUIRES(modules.mutex) {
  modules.notes.push_back(std::move(note));
  g_gameCodeNote.store(modules.notes.back().c_str(), std::memory_order_release);
}

std::string Digest(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw GeneralError("cannot hash the module's bytes");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

const char* ToString(MetadataResult result) {
  switch (result) {
    case MetadataResult::OK:
      return "OK";
    case MetadataResult::NOT_METADATA:
      return "NOT_METADATA";
    case MetadataResult::UNSUPPORTED_FORMAT:
      return "UNSUPPORTED_FORMAT";
    case MetadataResult::UNKNOWN_ASSEMBLY:
      return "UNKNOWN_ASSEMBLY";
    case MetadataResult::INCONSISTENT:
      return "INCONSISTENT";
    case MetadataResult::ALREADY_REGISTERED:
      return "ALREADY_REGISTERED";
    case MetadataResult::INVALID_MODE:
      return "INVALID_MODE";
  }
  // Reached for a value outside the enumerators, such as one cast from an integer.
  return "UNKNOWN";
}

const char* ToString(MetadataMode mode) {
  switch (mode) {
    case MetadataMode::Consistent:
      return "Consistent";
    case MetadataMode::SuperSet:
      return "SuperSet";
  }
  return "Unknown";
}

MetadataResult Runtime::LoadMetadataForAOTAssembly(std::span<const std::uint8_t> bytes, MetadataMode mode) {
  if (mode != MetadataMode::Consistent && mode != MetadataMode::SuperSet) return MetadataResult::INVALID_MODE;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  Header header;
  if (MetadataResult read = ReadHeader(text, header); read != MetadataResult::OK) return read;

  RuntimeState& state = State();
  MutexLock lock(state.mutex);
  if (mode == MetadataMode::Consistent) {
    auto declared = state.declared.find(header.assembly);
    if (declared == state.declared.end()) return MetadataResult::UNKNOWN_ASSEMBLY;
    if (declared->second != header.fingerprint) return MetadataResult::INCONSISTENT;
  }
  auto [it, inserted] = state.registered.emplace(header.assembly, std::string(text));
  if (!inserted && it->second != text) return MetadataResult::ALREADY_REGISTERED;
  return MetadataResult::OK;
}

void Runtime::DeclareAotAssembly(const std::string& name, const std::string& fingerprint) {
  RuntimeState& state = State();
  MutexLock lock(state.mutex);
  state.declared[name] = fingerprint;
}

bool Runtime::IsMetadataRegistered(const std::string& assemblyName) {
  RuntimeState& state = State();
  MutexLock lock(state.mutex);
  return state.registered.count(assemblyName) != 0;
}

std::string Runtime::MakeMetadata(const std::string& assemblyName, const std::string& fingerprint,
                                  std::string_view payload) {
  std::string text = std::string(kMarker) + std::string(kFormatVersion) + "\nassembly=" + assemblyName + "\n";
  // Left out when empty, since ReadHeader refuses a fingerprint line that lacks 64 digits.
  if (!fingerprint.empty()) text += "fingerprint=" + fingerprint + "\n";
  text += "\n";
  text.append(payload);
  return text;
}

std::shared_ptr<Assembly> Runtime::LoadAssemblyFromBytes(std::span<const std::uint8_t> bytes,
                                                         ITypeRegistrar& registrar, const std::string& name) {
  // The loader maps what the headers name: anything past the end of the bytes would fault.
  if (std::string problem = ModuleImageProblem(bytes); !problem.empty()) {
    throw DecodingError("not a loadable module: " + name + ": " + problem);
  }

  LoadedModules& modules = Modules();
  MutexLock lock(modules.mutex);
  const std::string digest = Digest(bytes);
  if (auto loaded = modules.byDigest.find(digest); loaded != modules.byDigest.end()) return loaded->second;

  int fd = ::memfd_create(("korvel-" + name).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) throw GeneralError(std::string("cannot create an in-memory module file: ") + std::strerror(errno));
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    ssize_t written = ::write(fd, bytes.data() + offset, bytes.size() - offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      throw GeneralError(std::string("cannot write the in-memory module file: ") + std::strerror(saved));
    }
    offset += static_cast<std::size_t>(written);
  }
  // The content is final: nobody may change the code behind the loader's back.
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ::close(fd);
    const char* why = ::dlerror();
    throw DecodingError("not a loadable module: " + name + ": " + (why ? why : "the loader refused it"));
  }
  // The loader knows a module by its path, and "/proc/self/fd/N" names a new module only while
  // N is not reused: so the descriptor of every module that was mapped stays open, as the
  // module itself stays mapped (unloading code that may have registered anything is unsafe).
  auto entry = reinterpret_cast<KorvelModuleEntry>(::dlsym(handle, KORVEL_MODULE_ENTRY_NAME));
  if (entry == nullptr) {
    throw DecodingError("not a loadable module: " + name + " has no entry point " KORVEL_MODULE_ENTRY_NAME);
  }

  // From here on the module's own code runs, and its types may be registered whatever the
  // entry point's outcome: a fatal signal from now on is reported as the game code's.
  PublishNote(modules, "the entry point of " + name);
  const auto entered = [&]() KORVEL_REQUIRES(modules.mutex) {
    modules.names += (modules.names.empty() ? "" : ", ") + name;
    PublishNote(modules, modules.names);
  };
  RecordingRegistrar recording(registrar);
  int result = 0;
  try {
    result = entry(kModuleAbiVersion, &recording);
  } catch (...) {
    entered();
    throw;
  }
  entered();
  if (result != 0) {
    // Its types may already be registered with code inside the module: keep it mapped.
    throw GeneralError("module " + name + " refused to load (entry point returned " + std::to_string(result) + ")");
  }
  auto assembly = std::make_shared<Assembly>(name, handle, std::move(recording.names));
  modules.byDigest.emplace(digest, assembly);
  return assembly;
}

const char* Runtime::GameCodeNote() noexcept { return g_gameCodeNote.load(std::memory_order_acquire); }

}  // namespace Korvel::HotUpdate
