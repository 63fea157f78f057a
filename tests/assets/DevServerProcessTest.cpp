/*
 * Runs the development server as a child process, with the in-process content server beside it,
 * and talks to them over loopback sockets and real transfers. The first fixture points a host-mode
 * package at the child's ports, or sends raw requests to the in-process server. The second starts
 * the child with its services, reads the JSON line of ports it prints first, and keeps for each
 * port a request and the start of its answer. Its tests repeat one check on port after port, so
 * Start has to succeed first: with an empty list their loops would check nothing.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "ChildProcess.h"
#include "ContentFixture.h"
#include "LoopbackSocket.h"
#include "korvel/assets/MemorySink.h"
#include "korvel/assets/TransferEngine.h"
#include "korvel/common/Base64.h"
#include "korvel/common/Json.h"

namespace Korvel::Assets::Testing {
namespace {

using Korvel::Testing::ChildProcess;
using Korvel::Testing::LoopbackSocket;
using namespace std::chrono_literals;

// Fetches `url` through a transfer engine of its own and waits up to 20 s. The completion only
// posts to a queue, so `failure` is written by Poll on the calling thread, after the engine's
// block has ended. If no completion comes, the text stays "not finished" and the comparison
// reports it.
std::string Get(const std::string& url) {
  CompletionQueue done;
  auto bytes = std::make_shared<std::string>();
  std::string failure = "not finished";
  {
    TransferEngine engine(1);
    TransferRequest request;
    request.urls = {url};
    request.sink = std::make_unique<MemorySink>(bytes, 1 << 16);
    // The inner lambda copies `error`, because the referenced string need not outlive the callback
    // while the posted work runs later, in Poll.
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
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
  // the is_object check reports as a plain failure.
  const nlohmann::json ports =
      nlohmann::json::parse(process.FirstLine(std::chrono::seconds(20)).value_or(""), nullptr, false);
  ASSERT_TRUE(ports.is_object());
  // A missing port reads as 0, so if both were absent the two URLs would be equal and the
  // ASSERT_NE below would stop the test.
  const std::string main = "http://127.0.0.1:" + std::to_string(ports.value("content_main", 0));
  const std::string fallback = "http://127.0.0.1:" + std::to_string(ports.value("content_fallback", 0));
  ASSERT_NE(main, fallback);

  // Must be replaced before PreparedHostPackage, whose Host() reads `remote`; the package then
  // asks the child process, which serves the same `served` folder.
  remote = std::make_shared<BaseUrlServices>(main, fallback);
  auto package = PreparedHostPackage();
  // No retries, so the 503 on a.bin is final at its first attempt, while b.bin still arrives and
  // leaves one file missing.
  auto downloader = package->CreateResourceDownloader(10, 0, 60);
  std::vector<std::string> failed;
  downloader->OnError = [&](const DownloadFileError& error) { failed.push_back(error.fileName); };
  downloader->BeginDownload();
  ASSERT_TRUE(PollUntilDone(*downloader));
  EXPECT_EQ(failed, std::vector<std::string>{"a.bin"});
  EXPECT_EQ(package->MissingFiles().size(), 1u);

  const nlohmann::json stats = nlohmann::json::parse(Get(main + "/_devserver/stats"), nullptr, false);
  ASSERT_TRUE(stats.is_object());
  // The defaults are values that fail their checks (-1 is not 0, and 0 is below 1 and 4), so an
  // absent counter cannot pass unnoticed.
  EXPECT_EQ(stats.value("active", -1), 0);
  EXPECT_GE(stats.value("peak", 0), 1);
  EXPECT_GE(stats.value("requests", 0), 4);  // version, manifest, signature, the two files
}

// The status line of a GET of `name` on `port`.
std::string StatusOf(std::uint16_t port, const std::string& name) {
  LoopbackSocket socket(port);
  socket.Send("GET /" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // The request asks for the connection to be closed, so the wait for that close lets the answer
  // come in first. If no line end was received, substr returns the whole text and the failed
  // comparison shows it.
  socket.ClosedWithin(10s);
  return socket.Received().substr(0, socket.Received().find("\r\n"));
}

// The files go straight into the served folder, as no package is needed. The last case is the
// control: dir/real.bin answers 200, so the 404 of linked-dir/real.bin, the same file by another
// path, comes from the link.
TEST_F(DevServerProcessTest, ARequestIsServedOnlyARegularFileOfTheContentRootNeverThroughALink) {
  const fs::path outside = folder.Path() / "outside";
  WriteFile(outside / "passwd", "root:x:0:0\n");
  WriteFile(served / "dir" / "real.bin", "served");
  fs::create_directory_symlink(outside, served / "etc");
  fs::create_symlink(outside / "passwd", served / "secret.txt");
  fs::create_symlink(served / "dir" / "real.bin", served / "alias.bin");
  fs::create_directory_symlink(served / "dir", served / "linked-dir");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // server that opened it could hang instead of answering 404.
  ASSERT_EQ(::mkfifo((served / "pipe").c_str(), 0600), 0);
  const struct {
    const char* name;
    const char* status;
  } cases[] = {
      {"etc/passwd", "HTTP/1.1 404 Not Found"},           // a folder link leading out of the root
      {"secret.txt", "HTTP/1.1 404 Not Found"},           // a file link leading out of it
      {"alias.bin", "HTTP/1.1 404 Not Found"},            // a link, even to a file inside it
      {"linked-dir/real.bin", "HTTP/1.1 404 Not Found"},  // a folder link inside it
      {"pipe", "HTTP/1.1 404 Not Found"},                 // not a regular file: never opened
      {"dir", "HTTP/1.1 404 Not Found"},
      {"dir/real.bin", "HTTP/1.1 200 OK"},
  };
  for (std::uint16_t port : {server->MainPort(), server->FallbackPort()}) {
    for (const auto& item : cases) {
      EXPECT_EQ(StatusOf(port, item.name), item.status) << item.name << " on port " << port;
    }
  }
}

// A devserver process with every service, its ports by name.
class DevServerPortsTest : public ::testing::Test {
 protected:
  /// What completes one request on a port, and the start of its answer.
  struct Exchange {
    std::string request;
    std::string answer;
  };

  // The caller's options go after the common ones. The checks inside are ASSERTs, which end only
  // this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void Start(std::vector<std::string> options, const std::map<int, rlim_t>& limits = {}) {
    WriteFile(folder.Path() / "content" / "file.bin", "content");
    std::vector<std::string> argv = {KORVEL_DEVSERVER,
                                     "--content-root",
                                     (folder.Path() / "content").string(),
                                     "--game-port",
                                     "0",
                                     "--http-port",
                                     "0",
                                     "--announcement-port",
                                     "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    // 32 bytes make an AES-256 key and 16 bytes one AES block; the fixed seeds give the same
    // values on each run.
    const std::map<std::string, std::string> settings = {{"KORVEL_AES_KEY", Base64::Encode(RandomBytes(32, 7))},
                                                         {"KORVEL_AES_IV", Base64::Encode(RandomBytes(16, 8))},
                                                         {"KORVEL_SETTINGS", ""}};
    process = std::make_unique<ChildProcess>(argv, settings, ChildProcess::Io::Pipes, limits);
    const nlohmann::json ports = nlohmann::json::parse(process->FirstLine(20s).value_or(""), nullptr, false);
    ASSERT_TRUE(ports.is_object()) << process->Output();
    const std::string fileRequest = "GET /file.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string announcementRequest = "GET /gonggao.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string upgradeRequest =
        "GET /websocket?token=t HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const std::map<std::string, Exchange> exchanges = {
        {"content_main", {fileRequest, "HTTP/1.1 200"}}, {"content_fallback", {fileRequest, "HTTP/1.1 200"}},
        {"http", {announcementRequest, "HTTP/1.1 200"}}, {"announcement", {announcementRequest, "HTTP/1.1 200"}},
        {"game", {upgradeRequest, "HTTP/1.1 101"}},
    };
    for (const auto& [name, exchange] : exchanges) {
      ASSERT_TRUE(ports.contains(name)) << ports.dump();
      // `this->` is needed because the local JSON value `ports` hides the member. The exchange is
      // copied, since the map it comes from ends with this call.
      this->ports.emplace_back(name, ports[name].get<std::uint16_t>(), exchange);
    }
  }

  /// True when a fresh connection to `port` gets its answer within a bounded number of tries
  /// (a port at its limit closes the newcomer at once, until it has seen a slot freed).
  static bool AnsweredSoon(std::uint16_t port, const Exchange& exchange) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      LoopbackSocket socket(port);
      // A refused connection may fail at the send or at the receive; both fall through to the
      // check below, which retries only if the socket was closed.
      if (socket.Send(exchange.request) && socket.ReceiveUntil(exchange.answer, 10s)) return true;
      if (!socket.ClosedWithin(100ms)) return false;  // neither answered nor closed: hanging
    }
    return false;
  }

  // Declared before `process`, so it is destroyed after it: the child's object goes before the
  // folder the child serves from is removed.
  TemporaryFolder folder;
  std::unique_ptr<ChildProcess> process;
  std::vector<std::tuple<std::string, std::uint16_t, Exchange>> ports;
};

TEST_F(DevServerPortsTest, ARequestNotCompleteInTimeIsCutOnEveryPortHoweverSlowlyItsBytesCome) {
  // The idle limit is ten minutes, so a close within the test's waits is the work of the 300 ms
  // request limit.
  ASSERT_NO_FATAL_FAILURE(Start({"--header-timeout-ms", "300", "--idle-timeout-ms", "600000"}));
  for (const auto& [name, port, exchange] : ports) {
    SCOPED_TRACE(name);
    LoopbackSocket silent(port);
    EXPECT_TRUE(silent.ClosedWithin(20s)) << "a connection that never sends a request stays open";

    // One byte at a time, each well within any reasonable silence limit: the request as a
    // whole is late, so it is cut before its end arrives.
    LoopbackSocket drip(port);
    bool closed = false;
    // Stops one byte short, so the request never completes. The shortest one has 43 bytes: 42
    // sends, 40 ms apart, take about 1.7 s, well past the 300 ms limit.
    for (std::size_t i = 0; i + 1 < exchange.request.size() && !closed; ++i) {
      closed = !drip.Send(exchange.request.substr(i, 1)) || drip.ClosedWithin(40ms);
    }
    EXPECT_TRUE(closed) << "a request sent slowly enough is never cut";
    EXPECT_EQ(drip.Received(), "");
  }
}

TEST_F(DevServerPortsTest, AnIdleKeepAliveConnectionIsClosedOnEveryPort) {
  // The limits are swapped here: the request may take ten minutes, and the 300 ms apply to the
  // silence after the answer. On the game port that is a connection already upgraded to a
  // WebSocket.
  ASSERT_NO_FATAL_FAILURE(Start({"--header-timeout-ms", "600000", "--idle-timeout-ms", "300"}));
  for (const auto& [name, port, exchange] : ports) {
    SCOPED_TRACE(name);
    LoopbackSocket socket(port);
    ASSERT_TRUE(socket.Send(exchange.request));
    ASSERT_TRUE(socket.ReceiveUntil(exchange.answer, 10s)) << socket.Received();
    EXPECT_TRUE(socket.ClosedWithin(20s)) << "an idle connection is kept for ever";
  }
}

TEST_F(DevServerPortsTest, OpenConnectionsAreLimitedOnEveryPort) {
  // Both time limits are ten minutes, so the held connections are not closed for being silent and
  // keep their slots.
  ASSERT_NO_FATAL_FAILURE(
      Start({"--max-connections", "3", "--header-timeout-ms", "600000", "--idle-timeout-ms", "600000"}));
  for (const auto& [name, port, exchange] : ports) {
    SCOPED_TRACE(name);
    std::vector<LoopbackSocket> held;
    for (int i = 0; i < 3; ++i) held.emplace_back(port);
    LoopbackSocket fourth(port);
    EXPECT_TRUE(fourth.ClosedWithin(20s)) << "a connection over the limit is kept";
    // Frees one of the three slots. The server may notice the close a little later, which is why
    // AnsweredSoon tries again after a refusal.
    held.front().Close();
    EXPECT_TRUE(AnsweredSoon(port, exchange)) << "a freed slot is not taken again";
  }
}

TEST_F(DevServerPortsTest, RunningOutOfDescriptorsStopsNoPort) {
#ifdef KORVEL_UNDEFINED_SANITIZER
  GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own to check the server's memory";
#endif
  // Below the 100 connections of the flood, so the server runs out while accepting them.
  constexpr rlim_t kDescriptors = 64;
  ASSERT_NO_FATAL_FAILURE(Start({}, {{RLIMIT_NOFILE, kDescriptors}}));
  for (const auto& [name, port, exchange] : ports) {
    SCOPED_TRACE(name);
    {
      // More connections than the server has descriptors for, held until it has run out.
      const std::size_t said = process->Output().size();
      // Lives in this inner block so that its sockets close before AnsweredSoon runs; otherwise
      // they would still hold the descriptors the new connection needs.
      std::vector<LoopbackSocket> flood;
      for (int i = 0; i < 100; ++i) flood.emplace_back(port).Send(exchange.request);
      ASSERT_TRUE(process->WaitFor("port " + std::to_string(port) + " cannot accept connections: Too many open files",
                                   20s, said))
          << "the flood did not exhaust the server's descriptors, or it did not say so: " << process->Output();
    }
    EXPECT_TRUE(AnsweredSoon(port, exchange)) << "the port no longer accepts once it has run out of descriptors";
  }
}

}  // namespace
}  // namespace Korvel::Assets::Testing
