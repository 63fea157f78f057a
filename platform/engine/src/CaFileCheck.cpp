#include "korvel/engine/CaFileCheck.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/SettingsCheck.h"

namespace Engine {
namespace {

// True when the file loads into a certificate store of its own, as a TLS set-up loads it, and
// the store then holds a certificate (a file of revocation lists alone loads too).
bool HoldsACertificate(const std::string& path) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return false;
  bool found = false;
  if (X509_STORE_load_file(store, path.c_str()) == 1) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects) && !found; ++i) {
      found = X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509;
    }
  }
  X509_STORE_free(store);
  ERR_clear_error();  // the reasons stay out of this thread's queue for later TLS calls
  return found;
}

}  // namespace

std::optional<std::string> CaFileProblem() {
  const std::optional<std::string> file = Korvel::DeploymentSettings::Find(Korvel::SettingKeys::TlsCaFile);
  if (!file || file->empty()) return std::nullopt;
  const auto problem = [&](const std::string& why) {
    return Korvel::SettingProblem(Korvel::SettingKeys::TlsCaFile, "names " + *file + ", which " + why);
  };
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(*file, error);
  if (error) return problem("cannot be read (" + error.message() + ")");
  if (!std::filesystem::is_regular_file(status)) return problem("cannot be read (it is not a regular file)");
  if (!std::ifstream(*file, std::ios::binary)) return problem("cannot be read (" + std::string(std::strerror(errno)) + ")");
  if (!HoldsACertificate(*file)) return problem("holds no certificate");
  return std::nullopt;
}

}  // namespace Engine
