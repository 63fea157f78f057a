#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/client/Crypto/Base64.h"
#include "korvel/client/SocketCryptoHelper.h"

namespace Korvel::Testing {

/// Keys made for the tests (no deployment key exists in the code), and a capture of the helper's
/// error log.
class CipherTest : public ::testing::Test {
 protected:
  static std::string KeyOf(std::size_t bytes, std::uint8_t seed = 1) {
    std::vector<std::uint8_t> key(bytes);
    for (std::size_t i = 0; i < bytes; ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
    return Cipher::ToBase64(key);
  }

  void SetUp() override {
    SocketCryptoHelper::SetErrorLog([this](const std::string& line) { errorLines.push_back(line); });
  }
  void TearDown() override { SocketCryptoHelper::SetErrorLog(nullptr); }

  const std::string key256 = KeyOf(32);
  const std::string iv = KeyOf(16, 101);
  std::vector<std::string> errorLines;
};

}  // namespace Korvel::Testing
