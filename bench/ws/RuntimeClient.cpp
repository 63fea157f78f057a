// korvel-bench-ws-runtime: one client process of the WebSocket benchmark, run the way a game runs
// the runtime: requests built with `RequestCommand` (time-out armed, as the connection manager
// sets it), sent and answered through `KorvelWebSocket`, in the engine's frame loop as korvel-shell
// runs it (`Engine::Player::Run`, capped at `--fps`, by default the shell's 60; 0 uncapped).
//
//   korvel-bench-ws-runtime --url URL --route CMD_MERGE --mode pingpong|pipelined|paced|idle
//                           --count N [--rate PER_SECOND] [--fps N]
//
// Prints one JSON line: the requests answered, the wall seconds and the user and system CPU
// seconds of this process over the measured part, and for pingpong and paced each round trip's
// latency in microseconds. Idle stays connected for N seconds sending only the heartbeat (an
// empty envelope every second, from a repeating call, as the connection manager sends it).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LoopWatchdog.h"
#include "korvel/client/KorvelWebSocket.h"
#include "korvel/client/MyGameConsole.h"
#include "korvel/client/MyListenMessageCallback.h"
#include "korvel/common/Json.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Player.h"
#include "korvel/sdk/KorvelSetting.h"
#include "korvel/sdk/RequestCommand.h"
#include "korvel/sdk/ResponseResult.h"

namespace {

using Clock = std::chrono::steady_clock;
using Korvel::Sdk::KorvelSetting;
using Korvel::Sdk::RequestCommand;

double CpuSeconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

int g_frameRate = Engine::FrameLoop::kDefaultFrameRate;

// The shell's frame loop at this run's cap, until `done` holds.
void RunFramesUntil(std::function<bool()> done) {
  Engine::Player::Run({.frameRate = g_frameRate, .stop = std::move(done)});
}

// Round trips one after another: each reply's callback sends the next request.
class PingPong {
 public:
  PingPong(std::int32_t route, int count) : route_(route), count_(count) { latencies.reserve(count); }

  void Run() {
    SendNext();
    RunFramesUntil([this] { return done_ >= count_; });
  }

  std::vector<double> latencies;

 private:
  void SendNext() {
    sentAt_ = Clock::now();
    RequestCommand::OfInt(route_, done_)
        ->OnCallback([this](const Korvel::Sdk::ResponseResultPtr&) {
          latencies.push_back(Micros(Clock::now() - sentAt_));
          if (++done_ < count_) SendNext();
        })
        ->Execute();
  }

  std::int32_t route_;
  int count_;
  int done_ = 0;
  Clock::time_point sentAt_;
};

// A steady rate of requests, as a game sends them from a repeating call.
class PacedSender final : public Engine::Component {
 public:
  PacedSender() {
    DeclareMethod("Send", [this] {
      if (sent_ >= count) return CancelInvoke("Send");
      const Clock::time_point sentAt = Clock::now();
      ++sent_;
      RequestCommand::OfInt(route, sent_)
          ->OnCallback([this, sentAt](const Korvel::Sdk::ResponseResultPtr&) {
            latencies.push_back(Micros(Clock::now() - sentAt));
          })
          ->Execute();
    });
  }
  std::int32_t route = 0;
  int count = 0;
  std::vector<double> latencies;

 private:
  int sent_ = 0;
};

// The connection manager's heartbeat alone, for `seconds`.
class IdleClient final : public Engine::Component {
 public:
  IdleClient() {
    DeclareMethod("Heartbeat", [] { KorvelSetting::NetChannel->WriteAndFlush(Korvel::Sdk::ExternalMessage()); });
    DeclareMethod("End", [this] {
      CancelInvoke("Heartbeat");
      ended = true;
    });
  }
  bool ended = false;
};

std::map<std::string, std::string> Arguments(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key.rfind("--", 0) != 0) throw std::invalid_argument("unexpected argument " + key);
    options[key.substr(2)] = argv[i + 1];
  }
  for (const char* required : {"url", "route", "mode", "count"}) {
    if (options.count(required) == 0) throw std::invalid_argument(std::string("missing --") + required);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const auto options = Arguments(argc, argv);
    const std::string mode = options.at("mode");
    const auto route = static_cast<std::int32_t>(std::stol(options.at("route")));
    const int count = std::stoi(options.at("count"));
    if (options.count("fps") != 0) g_frameRate = std::stoi(options.at("fps"));
    Engine::Debug::SetEcho(nullptr);
    // Every run ends by itself; this only stops one whose connection went wrong.
    Korvel::Testing::LoopWatchdog watchdog(std::chrono::seconds(120));

    KorvelSetting::ListenMessageCallback = std::make_shared<MyListenMessageCallback>();
    KorvelSetting::GameGameConsole = std::make_shared<MyGameConsole>();
    KorvelSetting::RequestCommandTimeout = 6000;  // as the connection manager sets it
    auto channel = std::make_shared<KorvelWebSocket>();
    KorvelSetting::NetChannel = channel;
    KorvelSetting::Url = options.at("url");
    bool open = false;
    channel->OnOpen += [&open](KorvelWebSocket::Client&, const Korvel::WebSocket::OpenEventArgs&) { open = true; };
    KorvelSetting::StartNet();
    RunFramesUntil([&] { return open; });
    if (!open) throw std::runtime_error("the connection did not open");
    // Idle measures a connection in its steady state: the warm-up's answered requests would keep
    // the expiry timer waking at each of their deadlines, a few seconds into the idle window.
    if (mode != "idle") PingPong(route, 200).Run();  // warm-up

    std::vector<double> latencies;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    int answered = 0;
    if (mode == "pingpong") {
      PingPong run(route, count);
      run.Run();
      latencies = std::move(run.latencies);
      answered = static_cast<int>(latencies.size());
    } else if (mode == "pipelined") {
      for (int i = 0; i < count; ++i) {
        RequestCommand::OfInt(route, i)->OnCallback([&answered](const auto&) { ++answered; })->Execute();
      }
      RunFramesUntil([&] { return answered >= count; });
    } else if (mode == "paced") {
      const double rate = std::stod(options.count("rate") != 0 ? options.at("rate") : "100");
      auto sender = Engine::GameObject::Create("sender")->AddComponent<PacedSender>();
      sender->route = route;
      sender->count = count;
      sender->InvokeRepeating("Send", 0, static_cast<float>(1.0 / rate));
      RunFramesUntil([&] { return static_cast<int>(sender->latencies.size()) >= count; });
      latencies = sender->latencies;
      answered = static_cast<int>(latencies.size());
    } else if (mode == "idle") {
      auto idle = Engine::GameObject::Create("idle")->AddComponent<IdleClient>();
      idle->InvokeRepeating("Heartbeat", 0, 1);
      idle->Invoke("End", static_cast<float>(count));
      RunFramesUntil([&] { return idle->ended; });
      answered = count;
    } else {
      throw std::invalid_argument("unknown mode " + mode);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    if (Engine::Player::HasQuit() || answered < count) throw std::runtime_error("replies are missing");

    nlohmann::json result{{"requests", answered},
                          {"seconds", seconds},
                          {"cpu_user", CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime)},
                          {"cpu_sys", CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime)},
                          {"latencies_us", latencies}};
    std::cout << result.dump() << std::endl;
    KorvelSetting::NetChannel.reset();
    channel.reset();
    Engine::Player::Reset();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "korvel-bench-ws-runtime: %s\n", error.what());
    return 1;
  }
}
