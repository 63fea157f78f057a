// The cipher against an independent implementation: the openssl command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CipherFixture.h"

namespace Korvel::Testing {
namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : bytes) {
    // High nibble first, as openssl reads its -K and -iv arguments: 0xA7 gives index 10, then 7,
    // so "a7".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

class OpensslCrossCheckTest : public CipherTest {
 protected:
  void SetUp() override {
    CipherTest::SetUp();
    // A skip raised in SetUp keeps the test body from running, but TearDown still runs; its remove
    // accepts a file that was not written.
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
  }
  void TearDown() override {
    std::filesystem::remove(input_);
    CipherTest::TearDown();
  }

  // Runs `openssl enc` over `input` and returns its standard output.
  std::string Enc(const std::string& arguments, const std::string& input) {
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // openssl opens the file.
    std::ofstream(input_, std::ios::binary) << input;
    const std::string command = "openssl enc " + arguments + " -in " + input_.string();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // The exit status is known only after the output has been read to its end.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
  }

  std::filesystem::path input_ =
      std::filesystem::temp_directory_path() / ("korvel-enc-" + std::to_string(getpid()) + ".bin");
};

TEST_F(OpensslCrossCheckTest, EncryptsAndDecryptsAsOpensslDoes) {
  // Padding fills up 16-byte blocks, and a full block gains one more: "" becomes 16 bytes, the 16
  // x's 32 and the 1000 q's 1008.
  const std::vector<std::string> texts = {"", "type=1&timestamp=1700000000000", std::string(16, 'x'),
                                          "登录失败，请重试", std::string(1000, 'q')};
  for (const auto& [bytes, name] : std::vector<std::pair<std::size_t, std::string>>{
           {16, "aes-128-cbc"}, {24, "aes-192-cbc"}, {32, "aes-256-cbc"}}) {
    const std::string key = KeyOf(bytes, 3);
    const std::string keyHex = Hex(Cipher::FromBase64(key));
    const std::string ivHex = Hex(Cipher::FromBase64(iv));
    for (const std::string& text : texts) {
      const std::string ours = SocketCryptoHelper::Encrypt(text, key, iv);
      // -K and -iv give the raw key, so openssl derives nothing from a password; -A keeps the
      // Base64 on one line, to match Encrypt's output.
      std::string theirs = Enc("-" + name + " -K " + keyHex + " -iv " + ivHex + " -base64 -A", text);
      while (!theirs.empty() && (theirs.back() == '\n' || theirs.back() == '\r')) theirs.pop_back();
      EXPECT_EQ(ours, theirs) << name << " " << text.size();
      EXPECT_EQ(Enc("-d -" + name + " -K " + keyHex + " -iv " + ivHex + " -base64 -A", ours), text) << name;
    }
  }
}

}  // namespace
}  // namespace Korvel::Testing
