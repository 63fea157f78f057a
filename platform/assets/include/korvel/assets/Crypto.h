#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace Korvel::Assets {

/// Incremental SHA-256 (OpenSSL). One object per stream; not thread safe.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t size);
  /// The digest as 64 lowercase hex digits; the object is spent afterwards.
  [[nodiscard]] std::string FinishHex();

  /// The hex digest of `data` in one call.
  [[nodiscard]] static std::string Hex(std::string_view data);
  /// The hex digest of a file's content; throws `Korvel::GeneralError` when it cannot be read.
  [[nodiscard]] static std::string HexOfFile(const std::filesystem::path& path);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The publisher's Ed25519 public key that manifests are checked against. It comes from the
/// deployment settings as text: the 32 raw key bytes in Base64 (what `korvel-pack keygen` writes).
class PublisherKey {
 public:
  /// Parses the Base64 text (surrounding white space ignored). Throws `Korvel::ArgumentError`
  /// when it is not exactly 32 bytes of Base64.
  static PublisherKey FromBase64(std::string_view text);
  /// Reads a file holding that text.
  static PublisherKey FromFile(const std::filesystem::path& path);

  [[nodiscard]] const std::array<std::uint8_t, 32>& Bytes() const { return bytes_; }
  [[nodiscard]] std::string ToBase64() const;
  /// Writes `ToBase64()` and a line break to a new file `path` (what `FromFile` reads). Refuses
  /// to replace an existing file; throws `Korvel::ArgumentError` saying why it cannot be created
  /// (the folder does not exist, the file exists already, the system's cause).
  void Save(const std::filesystem::path& path) const;

  /// True when `signature` is a valid Ed25519 signature of `message` by this key.
  /// Thread safety: const, any thread.
  [[nodiscard]] bool Verify(std::string_view message, std::string_view signature) const;

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

/// An Ed25519 private key for signing manifests (publishing side: `korvel-pack`, tests).
/// The key material never leaves the object except through `SavePem`.
class SigningKey {
 public:
  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

  /// A fresh random key pair.
  static SigningKey Generate();
  /// Loads a PKCS#8 PEM private key file as written by `SavePem`.
  static SigningKey LoadPem(const std::filesystem::path& path);
  /// Writes the private key as PKCS#8 PEM to a new file `path`, readable by the owner only (mode
  /// 0600). Refuses to replace an existing file; throws `Korvel::ArgumentError` saying why it
  /// cannot be created (the folder does not exist, the file exists already, the system's cause),
  /// `Korvel::GeneralError` when it cannot be written (then no file is left).
  void SavePem(const std::filesystem::path& path) const;

  [[nodiscard]] PublisherKey PublicKey() const;
  /// The 64-byte Ed25519 signature of `message`.
  [[nodiscard]] std::string Sign(std::string_view message) const;

 private:
  struct Key;
  explicit SigningKey(std::unique_ptr<Key> key);
  std::unique_ptr<Key> key_;
};

}  // namespace Korvel::Assets
