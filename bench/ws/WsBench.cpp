// Round trips of a request with an `IntValue` payload to the loopback game server's echo route,
// through `RequestCommand` and `KorvelWebSocket` driven by the engine's frame loop (frames run
// back to back, as a game with no frame cap), against a bare Beast WebSocket client sending the
// same bytes to the same server in the same run. One JSON line per figure:
//   ping-pong latency p50 and p99 (one request in flight), and pipelined requests per second
//   (10,000 in flight). Rounds of both clients alternate so that both see the same machine.
#include <utility>  // before Asio's awaitable header (Boost 1.74)

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvel/client/KorvelWebSocket.h"
#include "korvel/client/MyGameConsole.h"
#include "korvel/client/MyListenMessageCallback.h"
#include "korvel/devserver/GameServer.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/Player.h"
#include "korvel/sdk/IntValue.h"
#include "korvel/sdk/KorvelSetting.h"
#include "korvel/sdk/RequestCommand.h"
#include "korvel/sdk/ResponseResult.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using Korvel::DevServer::GameRoutes;
using Korvel::Sdk::KorvelSetting;
using Korvel::Sdk::RequestCommand;

constexpr int kPingPongs = 5'000;  // per round
constexpr int kInFlight = 10'000;
constexpr int kRounds = 5;

void Line(const std::string& name, double value, const char* unit, double baseline) {
  std::printf("{\"name\": \"%s\", \"value\": %.2f, \"unit\": \"%s\", \"baseline\": %.2f, \"ratio\": %.3f}\n",
              name.c_str(), value, unit, baseline, baseline != 0 ? value / baseline : 0.0);
  std::fflush(stdout);
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The encoding of the request envelope `CommandManager` builds for `OfInt(Echo, value)`.
std::vector<std::uint8_t> RequestBytes(std::int32_t msgId, std::int32_t value) {
  Korvel::Sdk::ExternalMessage message;
  message.SetCmdCode(1);
  message.SetCmdMerge(GameRoutes::Echo);
  message.SetMsgId(msgId);
  message.SetData(Korvel::Sdk::ByteString::CopyFrom(Korvel::Sdk::IntValue(value).ToByteArray()));
  return message.ToByteArray();
}

// ---- the runtime: RequestCommand -> KorvelWebSocket -> frame loop -----------------------------
class RuntimeClient {
 public:
  explicit RuntimeClient(const std::string& url) {
    KorvelSetting::ListenMessageCallback = std::make_shared<MyListenMessageCallback>();
    KorvelSetting::GameGameConsole = std::make_shared<MyGameConsole>();
    KorvelSetting::RequestCommandTimeout = 6000;  // as the connection manager sets it
    channel_ = std::make_shared<KorvelWebSocket>();
    KorvelSetting::NetChannel = channel_;
    KorvelSetting::Url = url;
    bool open = false;
    channel_->OnOpen += [&open](KorvelWebSocket::Client&, const Korvel::WebSocket::OpenEventArgs&) { open = true; };
    KorvelSetting::StartNet();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!open && Clock::now() < deadline) Engine::Player::Step();
    if (!open) throw std::runtime_error("the runtime client did not open");
  }

  // Sends `count` requests at once and runs frames until every reply has been handed back.
  Clock::duration Burst(int count) {
    int done = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      RequestCommand::OfInt(GameRoutes::Echo, i)->OnCallback([&done](const auto&) { ++done; })->Execute();
    }
    const auto deadline = start + std::chrono::seconds(30);
    while (done < count && Clock::now() < deadline) Engine::Player::Step();
    if (done < count) throw std::runtime_error("runtime replies missing");
    return Clock::now() - start;
  }

 private:
  std::shared_ptr<KorvelWebSocket> channel_;
};

// ---- the baseline: a bare Beast client --------------------------------------------------------
class BareClient {
 public:
  BareClient(std::uint16_t port) : ws_(io_) {
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws_.next_layer().set_option(asio::ip::tcp::no_delay(true));
    ws_.binary(true);
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/websocket?token=bare");
  }

  // One request, its reply read on this thread.
  Clock::duration RoundTrip(std::int32_t msgId, std::int32_t value) {
    const std::vector<std::uint8_t> bytes = RequestBytes(msgId, value);
    const auto start = Clock::now();
    ws_.write(asio::buffer(bytes));
    buffer_.clear();
    ws_.read(buffer_);
    return Clock::now() - start;
  }

  // `count` requests written back to back while the replies are read (one read and one write
  // outstanding, both run by this thread's I/O loop).
  Clock::duration Burst(int count, std::int32_t firstId) {
    std::vector<std::vector<std::uint8_t>> requests;
    requests.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) requests.push_back(RequestBytes(firstId + i, i));
    int written = 0;
    int read = 0;
    std::function<void()> writeNext = [&] {
      ws_.async_write(asio::buffer(requests[static_cast<std::size_t>(written)]),
                      [&](beast::error_code error, std::size_t) {
                        if (error) throw beast::system_error(error);
                        if (++written < count) writeNext();
                      });
    };
    std::function<void()> readNext = [&] {
      buffer_.clear();
      ws_.async_read(buffer_, [&](beast::error_code error, std::size_t) {
        if (error) throw beast::system_error(error);
        if (++read < count) readNext();
      });
    };
    const auto start = Clock::now();
    writeNext();
    readNext();
    io_.restart();
    io_.run();
    return Clock::now() - start;
  }

  ~BareClient() {
    beast::error_code ignored;
    ws_.close(beast::websocket::close_code::normal, ignored);
  }

 private:
  asio::io_context io_;
  beast::websocket::stream<asio::ip::tcp::socket> ws_;
  beast::flat_buffer buffer_;
};

}  // namespace

int main() {
  try {
    Engine::Debug::SetEcho(nullptr);
    Korvel::DevServer::GameServer server;
    RuntimeClient runtime(server.Url("bench"));
    BareClient bare(server.Port());

    // Warm-up: both roads, a few hundred round trips.
    runtime.Burst(500);
    bare.Burst(500, 1);

    std::vector<double> runtimeLatency;
    std::vector<double> bareLatency;
    std::vector<double> runtimeRate;
    std::vector<double> bareRate;
    std::int32_t bareId = 1'000;
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kPingPongs; ++i) {
        bareLatency.push_back(Micros(bare.RoundTrip(++bareId, i)));
        runtimeLatency.push_back(Micros(runtime.Burst(1)));
      }
      bareRate.push_back(kInFlight / std::chrono::duration<double>(bare.Burst(kInFlight, bareId + 1)).count());
      bareId += kInFlight;
      runtimeRate.push_back(kInFlight / std::chrono::duration<double>(runtime.Burst(kInFlight)).count());
    }

    const double runtimeP50 = Percentile(runtimeLatency, 0.50);
    const double bareP50 = Percentile(bareLatency, 0.50);
    const double runtimeP99 = Percentile(runtimeLatency, 0.99);
    const double bareP99 = Percentile(bareLatency, 0.99);
    Line("ws ping-pong p50 (IntValue echo)", runtimeP50, "us", bareP50);
    Line("ws ping-pong p99 (IntValue echo)", runtimeP99, "us", bareP99);
    // The median round of each, so one disturbed round moves neither figure.
    Line("ws pipelined 10000 in flight", Percentile(runtimeRate, 0.5), "req/s", Percentile(bareRate, 0.5));
    KorvelSetting::NetChannel.reset();
    Engine::Player::Reset();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "korvel-bench-ws: %s\n", error.what());
    return 1;
  }
}
