#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "korvel/hotupdate/Module.h"

namespace Korvel::HotUpdate {

/// How ahead-of-time metadata is matched against the assemblies compiled into the app.
enum class MetadataMode {
  /// The metadata must describe an assembly the app declared (`DeclareAotAssembly`), with the
  /// same fingerprint.
  Consistent = 0,
  /// The metadata may describe any assembly, or a newer build (a superset) of a declared one.
  SuperSet = 1,
};

/// The result of registering metadata. `OK` is 0; every other code names why the bytes were not
/// accepted.
enum class MetadataResult {
  OK = 0,
  NOT_METADATA = 1,          ///< the bytes do not begin with the metadata marker line
  UNSUPPORTED_FORMAT = 2,    ///< a marker of another format version, or a malformed header
  UNKNOWN_ASSEMBLY = 3,      ///< consistent mode: the app declared no assembly of that name
  INCONSISTENT = 4,          ///< consistent mode: the fingerprint differs from the declared one
  ALREADY_REGISTERED = 5,    ///< other metadata for that assembly is registered already
  INVALID_MODE = 6,          ///< a mode value that is neither 0 nor 1
};

/// "OK", "NOT_METADATA", ... as logs show the code.
[[nodiscard]] const char* ToString(MetadataResult result);
/// "Consistent" or "SuperSet" ("Unknown" for other values).
[[nodiscard]] const char* ToString(MetadataMode mode);

/// A game module loaded from bytes. It stays mapped for the life of the process: its code may be
/// referenced from anywhere once its types are registered.
class Assembly {
 public:
  Assembly(std::string name, void* handle, std::vector<std::string> typeNames)
      : name_(std::move(name)), handle_(handle), typeNames_(std::move(typeNames)) {}

  /// The name it was loaded under (for logs).
  [[nodiscard]] const std::string& Name() const { return name_; }
  /// The component types its entry point registered, in registration order.
  [[nodiscard]] const std::vector<std::string>& TypeNames() const { return typeNames_; }
  /// The loader's handle of the module.
  [[nodiscard]] void* Handle() const { return handle_; }

 private:
  std::string name_;
  void* handle_;
  std::vector<std::string> typeNames_;
};

/// The hot-update runtime: loads game modules from bytes and keeps the ahead-of-time metadata.
///
/// Ahead-of-time metadata format: UTF-8 text lines, then an opaque payload.
///
///   KORVEL-AOT-METADATA 1
///   assembly=<file name, e.g. mscorlib.dll>
///   fingerprint=<64 lowercase hex digits>      (optional)
///   <one empty line>
///   <payload bytes, any>
///
/// Lines end with "\n". The marker line identifies the format and its version. Registering the
/// same bytes again is accepted (`OK`); different metadata for a registered assembly is not.
///
/// Thread safety: every member may be called from any thread (calls are serialised); modules are
/// loaded and their entry points run on the calling thread.
class Runtime {
 public:
  /// Registers metadata from an assembly's bytes. Never throws for bad bytes: it returns a code.
  static MetadataResult LoadMetadataForAOTAssembly(std::span<const std::uint8_t> bytes, MetadataMode mode);

  /// Declares an assembly compiled into the app, which consistent mode checks against.
  static void DeclareAotAssembly(const std::string& name, const std::string& fingerprint);

  /// True when metadata for `assemblyName` is registered.
  [[nodiscard]] static bool IsMetadataRegistered(const std::string& assemblyName);

  /// Loads a game module from its bytes: the bytes are checked to be a module this process can
  /// map (`ModuleImageProblem`), placed in an anonymous in-memory file (never on disk), loaded by
  /// the dynamic loader, and the module's entry point (`KORVEL_MODULE_ENTRY`) is called with
  /// `registrar`. Throws `Korvel::DecodingError` "not a loadable module: NAME: why" when the
  /// bytes are not a loadable module (not a shared object of this machine, a header table or
  /// segment reaching past their end, loader refusal, no entry point) and `Korvel::GeneralError`
  /// when the entry point returns non-zero; an error the entry point throws (a registration the
  /// registrar refuses) passes to the caller. `name` labels the module in errors and the loader's
  /// map.
  ///
  /// The bytes of a module that loaded before give that module again, without running its entry
  /// point a second time: a module's types are registered once per process.
  ///
  /// Only ever pass bytes that came out of a verified content package.
  static std::shared_ptr<Assembly> LoadAssemblyFromBytes(std::span<const std::uint8_t> bytes,
                                                         ITypeRegistrar& registrar,
                                                         const std::string& name = "module");

  /// What game code the process runs, for the report of a fatal signal: "the entry point of
  /// NAME" while a module's entry point runs, afterwards the names of the modules whose entry
  /// point ran ("Korvel.Game.dll", comma separated), and null before any. Async-signal-safe: it
  /// reads one pointer to a text that is never changed or freed.
  [[nodiscard]] static const char* GameCodeNote() noexcept;

  /// The text of a metadata file for `assemblyName` (what `korvel-pack aot-metadata` writes).
  [[nodiscard]] static std::string MakeMetadata(const std::string& assemblyName, const std::string& fingerprint,
                                                std::string_view payload);
};

}  // namespace Korvel::HotUpdate
