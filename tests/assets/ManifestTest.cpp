#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/assets/Crypto.h"
#include "korvel/assets/Manifest.h"
#include "korvel/common/Base64.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Json.h"

namespace Korvel::Assets {
namespace {

// Escapes the text so that a hostile name still gives valid JSON: a newline becomes \n and a
// backslash is doubled. Without this, ReadManifest could refuse the syntax and the name rule would
// go untested.
std::string nlohmann_json_quote(const char* text) { return nlohmann::json(std::string(text)).dump(); }

// Covers both asset kinds and an empty file. The sizes 1234 and 0 are what makes TotalBytes 1234
// in the round trip test.
Manifest SampleManifest() {
  Manifest manifest;
  manifest.packageName = "DefaultPackage";
  manifest.version = "20261227";
  manifest.files.push_back(
      {"Code/HotUpdate.dll.bytes", 1234, std::string(64, 'a'), "Assets/AssetPack/Code/HotUpdate.dll", AssetKind::Text});
  manifest.files.push_back(
      {"Prefabs/GameEntry.prefab", 0, std::string(64, 'b'), "Assets/AssetPack/Prefabs/GameEntry", AssetKind::Template});
  return manifest;
}

// The argument is spliced in unchecked between the brackets, so it may be several objects joined
// by commas, or no object at all.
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
  // Covers parent steps, absolute paths, empty and dot segments, a drive letter, backslashes and
  // control characters. The entries are C strings and end at a zero byte, so the last one tests
  // byte 1, not zero.
  const char* unsafe[] = {
      "../evil.so", "Code/../../evil", "/etc/passwd", "a//b", "./a", "a/.", "a/..", "C:/x", "a\\..\\b",
      "",           "line\nbreak",     "nul\x01"};
  for (const char* name : unsafe) {
    // Each name is tried twice, on the predicate alone and inside a manifest, so that a reader
    // which forgot to ask the predicate would fail here.
    EXPECT_FALSE(IsSafeFileName(name)) << name;
    const std::string json =
        WithFirstFile(std::string(R"({"name":)") + nlohmann_json_quote(name) + R"(,"size":1,"sha256":")" +
                      std::string(64, 'c') + R"(","address":"x","kind":"text"})");
    EXPECT_THROW((void)ReadManifest(json), DecodingError) << name;
  }
  // Dots are refused as a whole segment, not as a prefix, so "..hidden" passes while "a/.." does
  // not.
  for (const char* name : {"a", "Code/Game.dll.bytes", "deep/er/still.bin", "name with space", "..hidden"}) {
    EXPECT_TRUE(IsSafeFileName(name)) << name;
  }
}

TEST(ManifestTest, MalformedManifestsAreRefused) {
  const std::string sha = std::string(64, 'c');
  // The file entries differ from a readable one in a single point, so each refusal can be traced
  // to one rule: a size that is negative or a string, a hash that is too short or in upper case,
  // an empty address, an unknown kind. The two pairs repeat first the name "a" with different
  // addresses, then the address "x" with different names. The last text puts a byte that is not
  // UTF-8 into a member the reader does not otherwise use.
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

TEST(ManifestTest, AManifestNestedTooDeepIsRefused) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string atTheLimit = std::string(126, '[') + std::string(126, ']');  // with the root and "extra"'s
  const std::string plain = R"({"format":1,"package":"P","version":"v","files":[],"extra":)";
  for (const std::string& text : {deep, plain + deep + "}", WithFirstFile(deep)}) {
    try {
      (void)ReadManifest(text);
      ADD_FAILURE() << "read";
    } catch (const DecodingError& error) {
      EXPECT_NE(std::string(error.what()).find("nested more than 128 levels deep"), std::string::npos) << error.what();
    }
  }
  EXPECT_NO_THROW((void)ReadManifest(plain + "[" + atTheLimit + "]}"));
  EXPECT_THROW((void)ReadManifest(plain + "[[" + atTheLimit + "]]}"), DecodingError);
}

TEST(ManifestTest, VersionTextIsTrimmedAndChecked) {
  // Blanks and line ends around the version are dropped, as a version file often ends in a
  // newline; dots and hyphens inside it stay.
  EXPECT_EQ(ReadVersionText("  2026.12.27-1\r\n"), "2026.12.27-1");
  // "  \n" trims to nothing and fails like the empty text. A blank inside, as in "a b", is not
  // trimmed away and is refused.
  for (const char* bad : {"", "  \n", "../x", "a b", ".hidden", "x?y"}) {
    EXPECT_THROW((void)ReadVersionText(bad), DecodingError) << bad;
  }
  // Package name and version go straight into file names, which is why manifests with "../p" or
  // "v/1" in these places are refused above.
  EXPECT_EQ(ManifestFileName("DefaultPackage", "v1"), "DefaultPackage_v1.manifest");
  EXPECT_EQ(SignatureFileName("DefaultPackage", "v1"), "DefaultPackage_v1.manifest.sig");
  EXPECT_EQ(VersionFileName("DefaultPackage"), "DefaultPackage.version");
}

TEST(SignatureTest, OnlyTheUntouchedManifestChecksOutAgainstItsPublisher) {
  const SigningKey publisher = SigningKey::Generate();
  const SigningKey stranger = SigningKey::Generate();
  const std::string manifest = WriteManifest(SampleManifest());
  const std::string signature = publisher.Sign(manifest);
  // The key makes a round trip through its text form, with a newline added to show that one at the
  // end does no harm.
  const PublisherKey key = PublisherKey::FromBase64(publisher.PublicKey().ToBase64() + "\n");

  EXPECT_TRUE(key.Verify(manifest, signature));
  std::string tampered = manifest;
  // Flipping the lowest bit is certain to change the byte, whatever it was; assigning a fixed
  // character might leave it as it is.
  tampered[tampered.size() / 2] ^= 1;
  EXPECT_FALSE(key.Verify(tampered, signature));
  std::string badSignature = signature;
  badSignature[0] ^= 1;
  EXPECT_FALSE(key.Verify(manifest, badSignature));
  // A signature of the wrong length has to answer false like any other mismatch, not raise an
  // error.
  EXPECT_FALSE(key.Verify(manifest, signature.substr(0, 63)));
  // The stranger's signature is a proper one for the same text, just made with another key, so
  // this fails on the key alone.
  EXPECT_FALSE(key.Verify(manifest, stranger.Sign(manifest)));
}

TEST(SignatureTest, PublisherKeyTextMustBeThirtyTwoBytesOfBase64) {
  EXPECT_THROW((void)PublisherKey::FromBase64(""), ArgumentError);
  EXPECT_THROW((void)PublisherKey::FromBase64("not base64!"), ArgumentError);
  // 31 bytes are valid Base64 but one short of a key, so this reaches the length check, which the
  // two texts above need not do. The next line shows the boundary from the other side.
  EXPECT_THROW((void)PublisherKey::FromBase64(Korvel::Base64::Encode(std::string(31, 'k'))), ArgumentError);
  EXPECT_NO_THROW((void)PublisherKey::FromBase64(Korvel::Base64::Encode(std::string(32, 'k'))));
  EXPECT_EQ(Korvel::Base64::Decode<std::string>(Korvel::Base64::Encode("hello")), "hello");
}

TEST(ManifestTest, TheSequenceIsSignedWithTheManifestAndAbsentReadsAsNone) {
  Manifest manifest = SampleManifest();
  manifest.sequence = 1767225600;
  const std::string text = WriteManifest(manifest);
  // Pins the place of the member, right after the version, and its form as a bare number. The
  // signature covers this text, so the layout is part of the format.
  EXPECT_NE(text.find(R"("version":"20261227","sequence":1767225600,)"), std::string::npos) << text;
  EXPECT_EQ(ReadManifest(text), manifest);

  // An older publisher's manifest has no sequence: it reads as 0, and 0 is written as before.
  const std::string legacy = R"({"format":1,"package":"DefaultPackage","version":"v1","files":[]})";
  EXPECT_EQ(ReadManifest(legacy).sequence, 0u);
  Manifest none = ReadManifest(legacy);
  // Compares the full text: a sequence of 0 must be left out, since writing "sequence":0 would
  // change the bytes of a manifest that never had the member.
  EXPECT_EQ(WriteManifest(none), legacy);

  // Absent means 0, but a member that is present must be a whole number that fits 64 bits: null
  // does not count as absent, and 18446744073709551616 is one more than the largest std::uint64_t.
  for (const char* bad : {R"("sequence":-1)", R"("sequence":"2")", R"("sequence":1.5)", R"("sequence":null)",
                          R"("sequence":18446744073709551616)"}) {
    const std::string json =
        std::string(R"({"format":1,"package":"DefaultPackage","version":"v1",)") + bad + R"(,"files":[]})";
    EXPECT_THROW((void)ReadManifest(json), DecodingError) << bad;
  }
}

TEST(ManifestTest, TheOrderCheckRefusesRollbackAndMixedPublications) {
  const std::string installedHash(64, 'a'), otherHash(64, 'b');
  struct Case {
    std::uint64_t installed, offered;
    bool sameBytes;
    const char* refusal;  // a part of the refusal, or empty when accepted
  };
  // The sequence is compared first and the hash decides between equals. With 5 installed, 4 is
  // refused even when the bytes are the same, and 5 passes only with the same bytes. An offered 0
  // counts as lower than 5, so dropping the sequence is no way back. With 0 on both sides,
  // different bytes are accepted.
  const Case cases[] = {
      {5, 6, false, ""},  // the usual update
      {5, 5, true, ""},   // the installed manifest again
      {5, 4, false, "older than the installed"},
      {5, 4, true, "older than the installed"},
      {5, 5, false, "but other content"},         // two publications under one sequence
      {5, 0, false, "older than the installed"},  // an unsequenced manifest after a sequenced one
      {0, 0, false, ""},                          // no order was ever signed: as before
      {0, 3, false, ""},                          // the first sequenced publication
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.installed) + " -> " + std::to_string(c.offered));
    Manifest offered = SampleManifest();
    offered.version = "offered";
    offered.sequence = c.offered;
    // The answer is a text and not an exception: empty means accepted, otherwise it gives the
    // reason. sameBytes picks the hash for the offered side, equal to the installed one or not.
    const std::string refusal =
        CheckManifestOrder({c.installed, "installed", installedHash}, offered, c.sameBytes ? installedHash : otherHash);
    // Accepted cases need a comparison of their own: searching for an empty string succeeds in any
    // text, so the find below would let a wrong refusal pass.
    if (*c.refusal == '\0') {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
      // The message has to name both versions with their sequences, so that whoever reads it can
      // see which side is behind.
      EXPECT_NE(refusal.find("DefaultPackage offered (sequence " + std::to_string(c.offered) + ")"), std::string::npos)
          << refusal;
      EXPECT_NE(refusal.find("installed (sequence " + std::to_string(c.installed) + ")"), std::string::npos) << refusal;
    }
  }
}

TEST(ManifestTest, ReadsExactlyTheJsonAJsonLibraryReads) {
  // Each text as the value of a member the reader does not know: the manifest reads iff it is JSON.
  const std::vector<std::string> values = {"0",
                                           "-0",
                                           "1.5e3",
                                           "-12",
                                           "2E-2",
                                           "18446744073709551615",
                                           "18446744073709551616",
                                           "-9223372036854775809",
                                           "true",
                                           "false",
                                           "null",
                                           "[]",
                                           "{}",
                                           " [ 1 , 2 ] ",
                                           "[[[[[]]]]]",
                                           R"({"a":{"b":[1,{"c":null}]}})",
                                           R"("a\u00e9\ud83d\ude00\n\t\"\\\/")",
                                           R"("\u0000")",
                                           "\"\x7f\"",
                                           "\"\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\"",
                                           "01",
                                           "1.",
                                           ".5",
                                           "1e",
                                           "1e+",
                                           "-",
                                           "+1",
                                           "tru",
                                           "nul",
                                           "[1,]",
                                           R"({"a":1,})",
                                           R"({"a"})",
                                           "{1:2}",
                                           R"("\x")",
                                           R"("\ud800")",
                                           R"("\udc00")",
                                           R"("\ud800\u0041")",
                                           R"("\u12")",
                                           "\"a",
                                           "\"\x01\"",
                                           "\"\xc0\xaf\"",
                                           "\"\xed\xa0\x80\"",
                                           "\"\xf4\x90\x80\x80\"",
                                           "\"\xff\"",
                                           "\"\xe2\x82\"",
                                           "[",
                                           "]",
                                           "{",
                                           R"({"a":1}})",
                                           "NaN",
                                           "'a'",
                                           "[1 2]",
                                           R"({"a" 1})",
                                           ""};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    const std::string text = R"({"format":1,"package":"P","version":"v","files":[],"extra":)" + value + "}";
    bool read = true;
    try {
      (void)ReadManifest(text);
    } catch (const DecodingError&) {
      read = false;
    }
    EXPECT_EQ(read, nlohmann::json::accept(text));
  }
  // Strings decode as the library decodes them; a byte order mark and trailing text as it does.
  for (const char* address : {R"("a\u00e9\ud83d\ude00\n")", R"("\u0000x")", "\"\xe2\x82\xac \\/\"", R"("\"")"}) {
    SCOPED_TRACE(address);
    const std::string text = std::string(R"({"format":1,"package":"P","version":"v","files":[{"name":"a","size":1,)") +
                             R"("sha256":")" + std::string(64, 'a') + R"(","kind":"text","address":)" + address + "}]}";
    EXPECT_EQ(ReadManifest(text).files.at(0).address, nlohmann::json::parse(address).get<std::string>());
  }
  const std::string plain = R"({"format":1,"package":"P","version":"v","files":[]})";
  for (const std::string& text : {"\xEF\xBB\xBF" + plain, plain + " \n", plain + " x", plain + plain, " " + plain}) {
    SCOPED_TRACE(text);
    bool read = true;
    try {
      (void)ReadManifest(text);
    } catch (const DecodingError&) {
      read = false;
    }
    EXPECT_EQ(read, nlohmann::json::accept(text));
  }
  // The library stops at a NUL byte after the value and accepts what follows unread; the reader
  // reads every byte.
  const std::string afterNul = plain + std::string("\0x", 2);
  ASSERT_TRUE(nlohmann::json::accept(afterNul));
  EXPECT_THROW((void)ReadManifest(afterNul), DecodingError);
}

}  // namespace
}  // namespace Korvel::Assets
