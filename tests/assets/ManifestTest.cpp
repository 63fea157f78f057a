#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "korvel/assets/Crypto.h"
#include "korvel/assets/Manifest.h"
#include "korvel/common/Base64.h"
#include "korvel/common/Errors.h"

namespace Korvel::Assets {
namespace {

std::string nlohmann_json_quote(const char* text) { return nlohmann::json(std::string(text)).dump(); }

Manifest SampleManifest() {
  Manifest manifest;
  manifest.packageName = "DefaultPackage";
  manifest.version = "20261227";
  manifest.files.push_back({"Code/HotUpdate.dll.bytes", 1234, std::string(64, 'a'), "Assets/AssetPack/Code/HotUpdate.dll",
                            AssetKind::Text});
  manifest.files.push_back({"Prefabs/GameEntry.prefab", 0, std::string(64, 'b'), "Assets/AssetPack/Prefabs/GameEntry",
                            AssetKind::Template});
  return manifest;
}

std::string WithFirstFile(const std::string& fileJson) {
  return R"({"format":1,"package":"DefaultPackage","version":"v1","files":[)" + fileJson + "]}";
}

TEST(ManifestTest, WrittenManifestReadsBackTheSame) {
  const Manifest manifest = SampleManifest();
  const Manifest read = ReadManifest(WriteManifest(manifest));
  EXPECT_EQ(read, manifest);
  ASSERT_NE(read.FindByAddress("Assets/AssetPack/Prefabs/GameEntry"), nullptr);
  EXPECT_EQ(read.FindByAddress("Assets/AssetPack/Prefabs/GameEntry")->kind, AssetKind::Template);
  EXPECT_EQ(read.FindByAddress("Assets/AssetPack/Missing"), nullptr);
  EXPECT_EQ(read.TotalBytes(), 1234u);
}

TEST(ManifestTest, NamesThatWouldLeaveTheFolderAreRefused) {
  const char* unsafe[] = {"../evil.so", "Code/../../evil", "/etc/passwd", "a//b", "./a", "a/.", "a/..",
                          "C:/x", "a\\..\\b", "", "line\nbreak", "nul\x01"};
  for (const char* name : unsafe) {
    EXPECT_FALSE(IsSafeFileName(name)) << name;
    const std::string json = WithFirstFile(std::string(R"({"name":)") + nlohmann_json_quote(name) +
                                           R"(,"size":1,"sha256":")" + std::string(64, 'c') +
                                           R"(","address":"x","kind":"text"})");
    EXPECT_THROW((void)ReadManifest(json), DecodingError) << name;
  }
  for (const char* name : {"a", "Code/Game.dll.bytes", "deep/er/still.bin", "name with space", "..hidden"}) {
    EXPECT_TRUE(IsSafeFileName(name)) << name;
  }
}

TEST(ManifestTest, MalformedManifestsAreRefused) {
  const std::string sha = std::string(64, 'c');
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      R"({"format":2,"package":"DefaultPackage","version":"v1","files":[]})",
      R"({"format":1,"package":"../p","version":"v1","files":[]})",
      R"({"format":1,"package":"DefaultPackage","version":"v/1","files":[]})",
      R"({"format":1,"package":"DefaultPackage","version":"v1"})",
      R"({"format":1,"package":"DefaultPackage","version":"v1","files":{}})",
      WithFirstFile("1"),
      WithFirstFile(R"({"name":"a","size":-1,"sha256":")" + sha + R"(","address":"x","kind":"text"})"),
      WithFirstFile(R"({"name":"a","size":"1","sha256":")" + sha + R"(","address":"x","kind":"text"})"),
      WithFirstFile(R"({"name":"a","size":1,"sha256":"ABC","address":"x","kind":"text"})"),
      WithFirstFile(R"({"name":"a","size":1,"sha256":")" + std::string(64, 'C') + R"(","address":"x","kind":"text"})"),
      WithFirstFile(R"({"name":"a","size":1,"sha256":")" + sha + R"(","address":"","kind":"text"})"),
      WithFirstFile(R"({"name":"a","size":1,"sha256":")" + sha + R"(","address":"x","kind":"video"})"),
      WithFirstFile(R"({"name":"a","size":1,"sha256":")" + sha + R"(","address":"x","kind":"text"},)" +
                    R"({"name":"a","size":1,"sha256":")" + sha + R"(","address":"y","kind":"text"})"),
      WithFirstFile(R"({"name":"a","size":1,"sha256":")" + sha + R"(","address":"x","kind":"text"},)" +
                    R"({"name":"b","size":1,"sha256":")" + sha + R"(","address":"x","kind":"text"})"),
      std::string("{\"format\":1,\"package\":\"DefaultPackage\",\"version\":\"v1\",\"files\":[],\"x\":\"\xff\"}"),
  };
  for (const std::string& text : cases) EXPECT_THROW((void)ReadManifest(text), DecodingError) << text;
}

TEST(ManifestTest, VersionTextIsTrimmedAndChecked) {
  EXPECT_EQ(ReadVersionText("  2026.12.27-1\r\n"), "2026.12.27-1");
  for (const char* bad : {"", "  \n", "../x", "a b", ".hidden", "x?y"}) {
    EXPECT_THROW((void)ReadVersionText(bad), DecodingError) << bad;
  }
  EXPECT_EQ(ManifestFileName("DefaultPackage", "v1"), "DefaultPackage_v1.manifest");
  EXPECT_EQ(SignatureFileName("DefaultPackage", "v1"), "DefaultPackage_v1.manifest.sig");
  EXPECT_EQ(VersionFileName("DefaultPackage"), "DefaultPackage.version");
}

TEST(SignatureTest, OnlyTheUntouchedManifestChecksOutAgainstItsPublisher) {
  const SigningKey publisher = SigningKey::Generate();
  const SigningKey stranger = SigningKey::Generate();
  const std::string manifest = WriteManifest(SampleManifest());
  const std::string signature = publisher.Sign(manifest);
  const PublisherKey key = PublisherKey::FromBase64(publisher.PublicKey().ToBase64() + "\n");

  EXPECT_TRUE(key.Verify(manifest, signature));
  std::string tampered = manifest;
  tampered[tampered.size() / 2] ^= 1;
  EXPECT_FALSE(key.Verify(tampered, signature));
  std::string badSignature = signature;
  badSignature[0] ^= 1;
  EXPECT_FALSE(key.Verify(manifest, badSignature));
  EXPECT_FALSE(key.Verify(manifest, signature.substr(0, 63)));
  EXPECT_FALSE(key.Verify(manifest, stranger.Sign(manifest)));
}

TEST(SignatureTest, PublisherKeyTextMustBeThirtyTwoBytesOfBase64) {
  EXPECT_THROW((void)PublisherKey::FromBase64(""), ArgumentError);
  EXPECT_THROW((void)PublisherKey::FromBase64("not base64!"), ArgumentError);
  EXPECT_THROW((void)PublisherKey::FromBase64(Korvel::Base64::Encode(std::string(31, 'k'))), ArgumentError);
  EXPECT_NO_THROW((void)PublisherKey::FromBase64(Korvel::Base64::Encode(std::string(32, 'k'))));
  EXPECT_EQ(Korvel::Base64::Decode<std::string>(Korvel::Base64::Encode("hello")), "hello");
}

}  // namespace
}  // namespace Korvel::Assets
