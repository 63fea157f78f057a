#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ContentFixture.h"
#include "korvel/assets/MemorySink.h"
#include "korvel/assets/TransferEngine.h"
#include "korvel/common/Json.h"

namespace Korvel::Assets::Testing {
namespace {

using Korvel::Testing::ChildProcess;

std::string Get(const std::string& url) {
  CompletionQueue done;
  auto bytes = std::make_shared<std::string>();
  std::string failure = "not finished";
  {
    TransferEngine engine(1);
    TransferRequest request;
    request.urls = {url};
    request.sink = std::make_unique<MemorySink>(bytes, 1 << 16);
    request.onDone = [&](const std::string& error) { done.Post([&failure, error] { failure = error; }); };
    engine.Submit(std::move(request));
    EXPECT_TRUE(done.WaitFor(std::chrono::seconds(20)));
  }
  done.Poll();
  EXPECT_EQ(failure, "");
  return *bytes;
}

class DevServerProcessTest : public ContentFixture {};

TEST_F(DevServerProcessTest, ServesAPackageAtTheBoundPortsWithFaultsFromTheCommandLine) {
  AddSource("a.bin", RandomBytes(70 * 1024, 31));
  AddSource("b.bin", RandomBytes(1000, 32));
  Publish("v1");
  ChildProcess process({KORVEL_DEVSERVER, "--content-root", served.string(), "--content-fault", "a.bin=503"});
  const nlohmann::json ports =
      nlohmann::json::parse(process.FirstLine(std::chrono::seconds(20)).value_or(""), nullptr, false);
  ASSERT_TRUE(ports.is_object());
  const std::string main = "http://127.0.0.1:" + std::to_string(ports.value("content_main", 0));
  const std::string fallback = "http://127.0.0.1:" + std::to_string(ports.value("content_fallback", 0));
  ASSERT_NE(main, fallback);

  remote = std::make_shared<BaseUrlServices>(main, fallback);
  auto package = PreparedHostPackage();
  auto downloader = package->CreateResourceDownloader(10, 0, 60);
  std::vector<std::string> failed;
  downloader->OnError = [&](const DownloadFileError& error) { failed.push_back(error.fileName); };
  downloader->BeginDownload();
  ASSERT_TRUE(PollUntilDone(*downloader));
  EXPECT_EQ(failed, std::vector<std::string>{"a.bin"});
  EXPECT_EQ(package->MissingFiles().size(), 1u);

  const nlohmann::json stats = nlohmann::json::parse(Get(main + "/_devserver/stats"), nullptr, false);
  ASSERT_TRUE(stats.is_object());
  EXPECT_EQ(stats.value("active", -1), 0);
  EXPECT_GE(stats.value("peak", 0), 1);
  EXPECT_GE(stats.value("requests", 0), 4);  // version, manifest, signature, the two files
}

}  // namespace
}  // namespace Korvel::Assets::Testing
