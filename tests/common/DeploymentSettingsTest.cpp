/*
 * Checks how deployment settings are found, in which order their sources win, and how bad ones are
 * reported. Values come from the file named by KORVEL_SETTINGS or passed to LoadFile, from Set,
 * and from one environment variable per key. All of this is process-wide state, so the fixture
 * clears the variables and resets the store around each of its tests. Errors must say where a
 * problem is without repeating the setting's text, which may be a key.
 */
#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/SettingsCheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Korvel::DeploymentSettings;

// Clears the variables before Reset, so that the store starts empty and no variable from the
// surrounding shell can decide a result.
class DeploymentSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KORVEL_SETTINGS");
    ::unsetenv("KORVEL_AES_KEY");
    ::unsetenv("KORVEL_AES_IV");
    DeploymentSettings::Reset();
  }
  void TearDown() override {
    // Repeats the clean-up so that variables set by a test do not reach the next one in the same
    // process.
    SetUp();
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::error_code ignored;
    std::filesystem::remove_all(FilePath().parent_path(), ignored);
  }

  // One file per process: ctest runs each test case in a process of its own, side by side.
  static std::filesystem::path FilePath() {
    // The process id is part of the directory and not of the file name, so error messages can be
    // checked for a constant file name.
    return std::filesystem::path(::testing::TempDir()) / ("korvel-settings-test-" + std::to_string(::getpid())) /
           "korvel-settings-test.json";
  }

  std::filesystem::path WriteFile(const std::string& text) {
    auto path = FilePath();
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(DeploymentSettingsTest, FileValuesYieldToTheEnvironment) {
  ::setenv("KORVEL_SETTINGS", WriteFile(R"({"aes.key":"from-file","server.hosts":{"Local":"127.0.0.1"}})").c_str(), 1);
  // The variable was set after Reset, so the file is picked up by a later lookup rather than once
  // at program start.
  EXPECT_EQ(DeploymentSettings::Get("aes.key"), "from-file");
  // FindJson returns the structured value, for settings that are objects rather than text.
  EXPECT_EQ(DeploymentSettings::FindJson("server.hosts")->at("Local"), "127.0.0.1");
  ::setenv("KORVEL_AES_KEY", "from-environment", 1);
  // The variable is set after the key has already been read from the file and still wins, so a
  // lookup must not hold on to the earlier answer.
  EXPECT_EQ(DeploymentSettings::Get("aes.key"), "from-environment");
}

TEST_F(DeploymentSettingsTest, MissingSettingsAreNoneOrAnError) {
  EXPECT_FALSE(DeploymentSettings::Find("content.main_url"));
  // An absent setting has three answers: Find returns none, GetOr returns the fallback, and Get
  // throws.
  EXPECT_EQ(DeploymentSettings::GetOr("content.main_url", "fallback"), "fallback");
  EXPECT_THROW(DeploymentSettings::Get("content.main_url"), Korvel::InvalidOperationError);
}

TEST_F(DeploymentSettingsTest, BadJsonIsNamedByLineAndColumnWithoutTheTextAroundIt) {
  struct Case {
    const char* text;
    const char* where;
  };
  // Lines and columns start at 1. In the café case, oops starts at character 18 but at byte 19,
  // because é takes two bytes. In the unfinished string the text has 25 characters, so its end is
  // column 26.
  const Case cases[] = {
      {"{\"aes.key\": \"x\",\n  \"aes.iv\" \"y\"\n}",
       "line 2, column 14"},                                  // a missing colon: the end of the token after it
      {"{\n\"a\": 1,\n}", "line 3, column 1"},                // a trailing comma
      {"{\"name\": \"café\", oops}", "line 1, column 18"},    // columns count characters
      {"{\"aes.key\": \"secret-value", "line 1, column 26"},  // the file ends in a string
      {"", "line 1, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      DeploymentSettings::LoadFile(WriteFile(c.text));
      ADD_FAILURE() << "no error";
    } catch (const Korvel::DecodingError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("korvel-settings-test.json is not valid JSON: "), std::string::npos) << message;
      EXPECT_NE(message.find(c.where), std::string::npos) << message;
      // The file may hold keys, so the message gives a position and never an excerpt; the
      // library's own "json.exception" prefix must not show either.
      EXPECT_EQ(message.find("secret-value"), std::string::npos) << message;
      EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
    }
  }
}

TEST_F(DeploymentSettingsTest, AFileNestedTooDeepIsNamedWithTheLineAndColumnWhereItGoesTooDeep) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The nesting is tried at the top of the file and inside a member on the second line.
  for (const std::string& text : {deep, "{\n\"shell.scene_fields\": " + deep + "}"}) {
    try {
      DeploymentSettings::LoadFile(WriteFile(text));
      ADD_FAILURE() << "no error";
    } catch (const Korvel::DecodingError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("korvel-settings-test.json is not valid JSON: line "), std::string::npos) << message;
      EXPECT_NE(message.find("nested more than 128 levels deep"), std::string::npos) << message;
      // The text is over 200,000 bytes long, so a short message shows that it was not copied in.
      EXPECT_LT(message.size(), 400u);
    }
  }
}

TEST_F(DeploymentSettingsTest, PositionsCountLinesAndCharacters) {
  EXPECT_EQ(Korvel::PositionOf("ab\ncd", 4).line, 2u);
  EXPECT_EQ(Korvel::PositionOf("ab\ncd", 4).column, 2u);
  // Both bytes of é count as one character, so the position after them is column 2.
  EXPECT_EQ(Korvel::PositionOf("é", 2).column, 2u);
  // An offset beyond the end is treated as the end, one column after the last character.
  EXPECT_EQ(Korvel::PositionOf("ab", 99).column, 3u);
}

TEST_F(DeploymentSettingsTest, LoadFileRefusesWhatIsNotAnObject) {
  EXPECT_THROW(DeploymentSettings::LoadFile(WriteFile("[1,2]")), Korvel::DecodingError);
  EXPECT_THROW(DeploymentSettings::LoadFile("/nonexistent/settings.json"), Korvel::DecodingError);
  // 1e400 is valid JSON syntax but too large for a double; it must surface as the same
  // DecodingError as the other bad files.
  EXPECT_THROW(DeploymentSettings::LoadFile(WriteFile(R"({"server.port": 1e400})")), Korvel::DecodingError);
  // A good file still loads after the three refusals.
  DeploymentSettings::LoadFile(WriteFile(R"({"tls.ca_file":"/tmp/ca.pem"})"));
  EXPECT_EQ(DeploymentSettings::Get("tls.ca_file"), "/tmp/ca.pem");
}

TEST_F(DeploymentSettingsTest, WhereSaysWhichFileTheEnvironmentOrTheProgramSetAValue) {
  const auto file = WriteFile(R"({"aes.key": "k", "aes.iv": "v", "public.web_page": null})");
  ::setenv("KORVEL_SETTINGS", file.c_str(), 1);
  // Set runs before anything is looked up; reading the file afterwards must not discard this
  // value.
  DeploymentSettings::Set("content.main_url", "https://cdn.example");
  ::setenv("KORVEL_AES_IV", "from-environment", 1);
  EXPECT_EQ(DeploymentSettings::Where("aes.key"), "in the settings file " + file.string());
  // The file has aes.iv too, so this names the source that wins, not just one that holds the key.
  EXPECT_EQ(DeploymentSettings::Where("aes.iv"), "in the environment variable KORVEL_AES_IV");
  EXPECT_EQ(DeploymentSettings::Where("content.main_url"), "set by the program");
  EXPECT_EQ(DeploymentSettings::Where("public.web_page"), "") << "null is not configured";
  EXPECT_EQ(DeploymentSettings::Where("announcement.host"), "");
  // Between Set and LoadFile the later call wins: Set replaces the value from the file, and
  // loading the file again takes it back.
  DeploymentSettings::Set("aes.key", "k2");
  EXPECT_EQ(DeploymentSettings::Where("aes.key"), "set by the program");
  DeploymentSettings::LoadFile(file);
  EXPECT_EQ(DeploymentSettings::Where("aes.key"), "in the settings file " + file.string());
}

TEST_F(DeploymentSettingsTest, TheAesPairMustBeBase64OfTheSizesAesTakes) {
  // Builds Base64 text that decodes to exactly the given number of bytes, since the sizes that
  // count are those after decoding.
  const auto base64 = [](std::size_t bytes) { return Korvel::Base64::Encode(std::string(bytes, '\x5a')); };
  struct Case {
    std::optional<std::string> key;
    std::optional<std::string> iv;
    std::vector<std::string> problems;  // parts of each sentence, in order
  };
  // Keys of 16, 24 and 32 bytes pass, while the IV must have 16 whatever the key's size. A pair
  // that is not set at all is no problem here. When both are bad, the key is reported before the
  // IV.
  const Case cases[] = {
      {base64(16), base64(16), {}},
      {base64(24), base64(16), {}},
      {base64(32), base64(16), {}},
      {std::nullopt, std::nullopt, {}},
      {base64(20), base64(16), {"\"aes.key\" set by the program holds 20 bytes: it must be the Base64 text of a 16, 24 or 32-byte AES key"}},
      {"", base64(16), {"\"aes.key\" set by the program holds 0 bytes"}},
      {"not Base64!", base64(16), {"\"aes.key\" set by the program is not Base64 text: it must be"}},
      {base64(32), base64(32), {"\"aes.iv\" set by the program holds 32 bytes: it must be the Base64 text of a 16-byte AES IV"}},
      {"a===", "b", {"\"aes.key\" set by the program is not Base64 text", "\"aes.iv\" set by the program is not Base64 text"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.value_or("<none>") + " / " + c.iv.value_or("<none>"));
    // Without this, a key or IV from the previous case would remain when this case leaves it
    // unset.
    DeploymentSettings::Reset();
    if (c.key) DeploymentSettings::Set("aes.key", *c.key);
    if (c.iv) DeploymentSettings::Set("aes.iv", *c.iv);
    const std::vector<std::string> problems = Korvel::CipherSettingProblems();
    // An assertion that stops the test, because the loop below indexes c.problems with the
    // positions of problems.
    ASSERT_EQ(problems.size(), c.problems.size());
    for (std::size_t i = 0; i < problems.size(); ++i) {
      // rfind with position 0 can only match at the start, so this tests the beginning of the
      // sentence.
      EXPECT_EQ(problems[i].rfind("the deployment setting ", 0), 0u) << problems[i];
      EXPECT_NE(problems[i].find(c.problems[i]), std::string::npos) << problems[i];
      // The sentence must not repeat the key. An empty key is left out because searching for an
      // empty text succeeds in any sentence.
      if (c.key && !c.key->empty()) EXPECT_EQ(problems[i].find(*c.key), std::string::npos) << problems[i];
    }
  }
}

// Needs no fixture, as the name is computed from the key alone: upper case, with dots and dashes
// turned into underscores, after KORVEL_.
TEST(DeploymentSettingsNames, EnvironmentNameOfAKey) {
  EXPECT_EQ(DeploymentSettings::EnvironmentName("content.main_url"), "KORVEL_CONTENT_MAIN_URL");
  EXPECT_EQ(DeploymentSettings::EnvironmentName("tls.ca-file"), "KORVEL_TLS_CA_FILE");
}

}  // namespace
