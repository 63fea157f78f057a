/*
 * Hashes data with SHA-256 and makes, stores and uses Ed25519 keys, all on OpenSSL's EVP calls. A
 * signing key is generated or read from PEM, gives out its public half as a 32-byte publisher key,
 * and signs messages that this publisher key then verifies. OpenSSL objects sit in owning
 * pointers, so each early return or throw frees them. Both kinds of key file go through one pair
 * of helpers that creates a new file, writes it through to the disk and removes it on failure.
 */
#include "korvel/assets/Crypto.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "korvel/common/Base64.h"
#include "korvel/common/Errors.h"

namespace Korvel::Assets {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// A new file `path` with `mode`, or `Korvel::ArgumentError` saying why it cannot be made.
int CreateNewFile(const std::filesystem::path& path, mode_t mode, const std::string& what) {
  // O_EXCL makes the existence check and the creation one step, so two processes cannot both make
  // the same key file, and O_NOFOLLOW refuses a symbolic link as the last path part.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) return fd;
  // Saved at once, because the string and path work below may change errno.
  const int error = errno;
  std::string why = std::strerror(error);
  if (error == EEXIST) {
    why = "it exists already, and a key is never replaced";
  } else if (error == ENOENT) {
    // A bare name such as "key.pem" has an empty parent path, which the message shows as ".".
    const std::filesystem::path folder = path.parent_path();
    why = "the folder " + (folder.empty() ? std::string(".") : folder.string()) + " does not exist";
  }
  throw ArgumentError("cannot create " + what + " " + path.string() + ": " + why, "path");
}

// Writes all of `bytes` to the new file `fd` (made by `CreateNewFile`) and closes it; on failure
// the file is removed.
void WriteNewFile(int fd, const std::filesystem::path& path, std::string_view bytes) {
  int error = 0;
  while (error == 0 && !bytes.empty()) {
    // A write may take only part of the data: if 20 of 45 bytes go out, the view shrinks to the
    // remaining 25 and the loop goes on. An interrupted call is repeated with the view unchanged.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands in and the loop ends instead of spinning.
      error = written < 0 ? errno : EIO;
    } else {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // The descriptor is closed on failure too, but the first error is the one reported.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    throw GeneralError("cannot write " + path.string() + ": " + std::strerror(error));
  }
}

// Two digits per byte, high half first: 0xaf becomes "af".
std::string ToHex(const unsigned char* data, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0xf];
  }
  return out;
}

}  // namespace

struct Sha256::State {
  MdCtxPtr ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // The context allocation is checked here as well, so a constructed object has a context ready
  // for Update.
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw GeneralError("SHA-256 is not available");
  }
}

// Defined here because the owning pointer needs the complete State to delete it.
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
  if (size != 0) EVP_DigestUpdate(state_->ctx.get(), data, size);
}

// Ends the hash: the context takes no further Update afterwards. A SHA-256 digest of 32 bytes
// gives 64 hex digits.
std::string Sha256::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), digest, &length);
  return ToHex(digest, length);
}

std::string Sha256::Hex(std::string_view data) {
  Sha256 hash;
  hash.Update(data.data(), data.size());
  return hash.FinishHex();
}

std::string Sha256::HexOfFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw GeneralError("cannot read " + path.string());
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  // The last read comes up short and ends the loop, yet its bytes still count through gcount: a
  // file of 100000 bytes is hashed as 65536 and then 34464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    hash.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end of the file also sets the fail bit, so only the bad bit tells a real read
  // error from a normal end.
  if (in.bad()) throw GeneralError("cannot read " + path.string());
  return hash.FinishHex();
}

// Surrounding white space is dropped first, so the newline that Save appends does no harm when the
// file is read back. Empty text, bad Base64 and a wrong length all end in ArgumentError.
PublisherKey PublisherKey::FromBase64(std::string_view text) {
  const char* space = " \t\r\n";
  std::size_t begin = text.find_first_not_of(space);
  std::size_t end = text.find_last_not_of(space);
  if (begin == std::string_view::npos) throw ArgumentError("publisher key is empty", "text");
  std::string raw;
  try {
    raw = Base64::Decode<std::string>(text.substr(begin, end - begin + 1));
  } catch (const DecodingError&) {
    throw ArgumentError("publisher key is not Base64", "text");
  }
  if (raw.size() != 32) throw ArgumentError("publisher key is not 32 bytes", "text");
  PublisherKey key;
  std::copy(raw.begin(), raw.end(), key.bytes_.begin());
  return key;
}

PublisherKey PublisherKey::FromFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ArgumentError("cannot read publisher key file " + path.string(), "path");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return FromBase64(text);
}

std::string PublisherKey::ToBase64() const {
  return Base64::Encode(std::span<const std::uint8_t>(bytes_.data(), bytes_.size()));
}

void PublisherKey::Save(const std::filesystem::path& path) const {
  WriteNewFile(CreateNewFile(path, 0644, "public key file"), path, ToBase64() + "\n");
}

// Returns false for a wrong length, an unusable key or an OpenSSL failure as well as for a
// mismatch, so callers handle one outcome and no exception from the check.
bool PublisherKey::Verify(std::string_view message, std::string_view signature) const {
  if (signature.size() != 64) return false;
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_.data(), bytes_.size()));
  if (!key) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing; it also takes the whole message in a
  // single call rather than in pieces.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

struct SigningKey::Key {
  PkeyPtr pkey;
};

SigningKey::SigningKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

SigningKey SigningKey::Generate() {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                  &EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    throw GeneralError("cannot generate an Ed25519 key");
  }
  auto key = std::make_unique<Key>();
  // The new key is owned only from here on; until then `raw` is a plain pointer.
  key->pkey.reset(raw);
  return SigningKey(std::move(key));
}

SigningKey SigningKey::LoadPem(const std::filesystem::path& path) {
  std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "rb"), &fclose);
  if (!file) throw ArgumentError("cannot read private key file " + path.string(), "path");
  PkeyPtr pkey(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  // PEM can hold other key types, such as RSA, so the type is checked before the key is accepted.
  if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519) {
    throw ArgumentError("not an Ed25519 private key: " + path.string(), "path");
  }
  auto key = std::make_unique<Key>();
  key->pkey = std::move(pkey);
  return SigningKey(std::move(key));
}

void SigningKey::SavePem(const std::filesystem::path& path) const {
  // Secure memory, cleared when it is freed.
  std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_secmem()), &BIO_free);
  // No cipher or passphrase is given, so the PEM is unencrypted and the 0600 mode below is what
  // limits reading to the owner. Encoding comes before the file is created, so a failure here
  // leaves no file behind.
  if (!pem || PEM_write_bio_PrivateKey(pem.get(), key_->pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw GeneralError("cannot encode the private key");
  }
  char* text = nullptr;
  // `text` points into the BIO's own buffer, so `pem` must live until the write is done.
  const long size = BIO_get_mem_data(pem.get(), &text);
  WriteNewFile(CreateNewFile(path, 0600, "private key file"), path,
               std::string_view(text, static_cast<std::size_t>(size)));
}

PublisherKey SigningKey::PublicKey() const {
  unsigned char raw[32];
  // In and out: the room in `raw` going in, the bytes written coming back.
  std::size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key_->pkey.get(), raw, &length) != 1 || length != 32) {
    throw GeneralError("cannot read the public key");
  }
  return PublisherKey::FromBase64(Base64::Encode(std::span<const std::uint8_t>(raw, 32)));
}

std::string SigningKey::Sign(std::string_view message) const {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1) {
    throw GeneralError("cannot sign");
  }
  // An Ed25519 signature is 64 bytes, the same length Verify insists on.
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw GeneralError("cannot sign");
  }
  signature.resize(length);
  return signature;
}

}  // namespace Korvel::Assets
