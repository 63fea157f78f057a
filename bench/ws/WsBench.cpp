// The WebSocket benchmark as a user runs it: one korvel-devserver process serves the game
// WebSocket; the runtime's client (korvel-bench-ws-runtime: RequestCommand -> KorvelWebSocket, in
// korvel-shell's frame loop, at the shell's default cap of 60 frames a second and uncapped) and
// the baseline (korvel-bench-ws-bare: a bare Boost.Beast client with
// protoc-generated messages) each run in a process of their own against it, in alternating
// rounds so that both see the same machine. The ping-pong figures are given against both of
// Beast's idioms: its blocking calls, and its asynchronous calls on an I/O loop (what a program
// that must not block runs). One JSON line per figure, with the machine's load average when the
// figure's runs began; each figure of the runtime at the cap and uncapped:
//   ping-pong p50 and p99 of an IntValue echo (one request in flight) on a quiet machine;
//   with one busy thread per core started by this bench at normal priority, the share of round
//   trips over 1 ms, pooled over ten alternating rounds, and beside it the p99;
//   pipelined requests per second (10,000 in flight);
//   CPU time (user + system of the client process over the measured part) per request, for the
//   quiet ping-pong and for a steady 100 requests per second;
//   CPU time of a connected client that only sends its heartbeat, over five seconds, and at the
//   cap per second.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "korvel/common/Json.h"
#include "korvel/devserver/GameServer.h"

namespace {

using Korvel::Testing::ChildProcess;

constexpr int kRounds = 5;
constexpr int kLoadedRounds = 10;
constexpr int kPingPongs = 2'000;  // per round and client
// At the cap a round trip waits for the next frame: about a sixtieth of a second each.
constexpr int kCappedPingPongs = 150;
constexpr int kInFlight = 10'000;
constexpr int kPacedRounds = 2;
constexpr int kPaced = 300;  // per round and client: three seconds at 100 per second
constexpr double kPacedRate = 100;
constexpr int kIdleSeconds = 5;

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

void Line(const std::string& name, double value, const char* unit, double baseline, const std::string& baselineOf,
          double load) {
  nlohmann::json line{{"name", name},
                      {"value", std::round(value * 100) / 100},
                      {"unit", unit},
                      {"baseline", std::round(baseline * 100) / 100},
                      {"ratio", baseline != 0 ? std::round(value / baseline * 1000) / 1000 : 0.0},
                      {"baseline_of", baselineOf},
                      {"load_1m", load}};
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

// The share of `values` over `limit`, in percent.
double ShareOver(const std::vector<double>& values, double limit) {
  if (values.empty()) return 0;
  const auto over = std::count_if(values.begin(), values.end(), [limit](double value) { return value > limit; });
  return 100.0 * static_cast<double>(over) / static_cast<double>(values.size());
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// What the runs of one client gave, pooled.
struct Runs {
  std::vector<double> latencies;
  std::vector<double> rates;
  double cpuSeconds = 0;
  long requests = 0;

  void Add(const nlohmann::json& result) {
    const auto answered = result.at("requests").get<long>();
    requests += answered;
    cpuSeconds += result.at("cpu_user").get<double>() + result.at("cpu_sys").get<double>();
    rates.push_back(static_cast<double>(answered) / result.at("seconds").get<double>());
    for (double latency : result.at("latencies_us")) latencies.push_back(latency);
  }
  [[nodiscard]] double CpuMicrosPerRequest() const { return requests != 0 ? cpuSeconds * 1e6 / requests : 0; }
};

// One client program and the arguments that pick its idiom, and how many ping-pongs make a round.
struct Client {
  std::string program;
  std::vector<std::string> arguments;
  int pingPongs = kPingPongs;
};

const Client kRuntime{KORVEL_WS_RUNTIME_CLIENT, {"--fps", "0"}};
const Client kRuntimeCapped{KORVEL_WS_RUNTIME_CLIENT, {"--fps", "60"}, kCappedPingPongs};
const Client kBare{KORVEL_WS_BARE_CLIENT, {"--io", "sync"}};
const Client kBareAsync{KORVEL_WS_BARE_CLIENT, {"--io", "async"}};

class Bench {
 public:
  explicit Bench(std::string url) : url_(std::move(url)) {}

  // One client process run to its end; its result line.
  nlohmann::json RunClient(const Client& client, const std::string& mode, int count) const {
    std::vector<std::string> command{client.program,
                                     "--url",
                                     url_,
                                     "--route",
                                     std::to_string(Korvel::DevServer::GameRoutes::Echo),
                                     "--mode",
                                     mode,
                                     "--count",
                                     std::to_string(count),
                                     "--rate",
                                     std::to_string(kPacedRate)};
    command.insert(command.end(), client.arguments.begin(), client.arguments.end());
    ChildProcess child(command);
    const std::optional<int> status = child.Wait(std::chrono::seconds(180));
    const std::string output = child.Output();
    if (status != 0) throw std::runtime_error(client.program + " failed: " + output);
    return nlohmann::json::parse(output.substr(0, output.find('\n')));
  }

  // `rounds` rounds of every client, the one to go first rotating. A ping-pong round is as many
  // round trips as the client's own count.
  void Alternate(const std::string& mode, int count, int rounds,
                 const std::vector<std::pair<const Client*, Runs*>>& clients) const {
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < clients.size(); ++i) {
        const auto& [client, runs] = clients[(static_cast<std::size_t>(round) + i) % clients.size()];
        runs->Add(RunClient(*client, mode, mode == "pingpong" ? client->pingPongs : count));
      }
    }
  }

 private:
  std::string url_;
};

// One thread per core spinning at normal priority, stopped when this goes (and after two
// minutes at the latest).
class BusyThreads {
 public:
  BusyThreads() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto stopAt = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (unsigned i = 0; i < cores; ++i) {
      threads_.emplace_back([this, stopAt] {
        std::uint64_t spins = 0;
        while (!stop_.load(std::memory_order_relaxed)) {
          if ((++spins & 0xFFFF) == 0 && std::chrono::steady_clock::now() >= stopAt) break;
        }
        sink_.fetch_add(spins, std::memory_order_relaxed);
      });
    }
  }
  ~BusyThreads() {
    stop_.store(true);
    for (auto& thread : threads_) thread.join();
  }
  BusyThreads(const BusyThreads&) = delete;
  BusyThreads& operator=(const BusyThreads&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

constexpr const char* kBareSyncOf =
    "a bare Boost.Beast client, blocking write then blocking read, with protoc-generated messages (reply parsed "
    "into one reused message), its own process, same korvel-devserver process, rounds alternating with ours";
constexpr const char* kBareAsyncOf =
    "a bare Boost.Beast client, async_write then async_read chained on an io_context run by its one thread, with "
    "protoc-generated messages (reply parsed into one reused message), its own process, same korvel-devserver "
    "process, rounds alternating with ours";

constexpr const char* kBarePipelinedOf =
    "a bare Boost.Beast client, one async_write after another and one async_read after another on an io_context "
    "run by its one thread, with protoc-generated messages (reply parsed into one reused message), its own "
    "process, same korvel-devserver process, rounds alternating with ours";

// The runtime's two settings: the shell's default cap, and uncapped.
struct Settings {
  Runs capped;
  Runs uncapped;
  template <class Each>
  void ForEach(Each each) const {
    each(capped, std::string("frame cap 60"));
    each(uncapped, std::string("uncapped"));
  }
};

// The quiet ping-pong lines of one setting: p50, p99 and the CPU time per request, against each of
// Beast's idioms.
void PingPongLines(const std::string& setting, const Runs& runtime, const Runs& bare, const Runs& bareAsync,
                   double load) {
  const std::pair<const Runs*, std::string> baselines[] = {{&bare, kBareSyncOf}, {&bareAsync, kBareAsyncOf}};
  for (const auto& [baseline, of] : baselines) {
    const std::string against = baseline == &bare ? "" : ", against async Beast";
    Line("ws ping-pong p50 (IntValue echo, quiet machine, " + setting + against + ")",
         Percentile(runtime.latencies, 0.50), "us", Percentile(baseline->latencies, 0.50), of, load);
    Line("ws ping-pong p99 (IntValue echo, quiet machine, " + setting + against + ")",
         Percentile(runtime.latencies, 0.99), "us", Percentile(baseline->latencies, 0.99), of, load);
    Line("ws cpu time per request, ping-pong (user+sys of the client process, " + setting + against + ")",
         runtime.CpuMicrosPerRequest(), "us", baseline->CpuMicrosPerRequest(), of, load);
  }
}

}  // namespace

int main() {
  try {
    ChildProcess server({KORVEL_DEVSERVER, "--game-port", "0"});
    const std::optional<std::string> ports = server.FirstLine(std::chrono::seconds(30));
    if (!ports) throw std::runtime_error("korvel-devserver did not start: " + server.Output());
    const int port = nlohmann::json::parse(*ports).at("game").get<int>();
    Bench bench("ws://127.0.0.1:" + std::to_string(port) + "/websocket?token=bench");

    {
      const double load = LoadAverage();
      Settings runtime;
      Runs bare, bareAsync;
      bench.Alternate("pingpong", kPingPongs, kRounds,
                      {{&kRuntimeCapped, &runtime.capped},
                       {&kRuntime, &runtime.uncapped},
                       {&kBare, &bare},
                       {&kBareAsync, &bareAsync}});
      runtime.ForEach([&](const Runs& runs, const std::string& setting) {
        PingPongLines(setting, runs, bare, bareAsync, load);
      });
    }
    {
      const double load = LoadAverage();
      Settings runtime;
      Runs bare;
      bench.Alternate("pipelined", kInFlight, kRounds,
                      {{&kRuntimeCapped, &runtime.capped}, {&kRuntime, &runtime.uncapped}, {&kBare, &bare}});
      // The median round of each, so one disturbed round moves neither figure.
      runtime.ForEach([&](const Runs& runs, const std::string& setting) {
        Line("ws pipelined 10000 in flight (" + setting + ")", Percentile(runs.rates, 0.5), "req/s",
             Percentile(bare.rates, 0.5), kBarePipelinedOf, load);
      });
    }
    {
      const double load = LoadAverage();
      Settings runtime;
      Runs bare;
      bench.Alternate("paced", kPaced, kPacedRounds,
                      {{&kRuntimeCapped, &runtime.capped}, {&kRuntime, &runtime.uncapped}, {&kBare, &bare}});
      runtime.ForEach([&](const Runs& runs, const std::string& setting) {
        Line("ws cpu time per request at a steady 100 req/s (user+sys of the client process, " + setting + ")",
             runs.CpuMicrosPerRequest(), "us", bare.CpuMicrosPerRequest(), kBareSyncOf, load);
        Line("ws paced 100 req/s p50 (IntValue echo, " + setting + ")", Percentile(runs.latencies, 0.50), "us",
             Percentile(bare.latencies, 0.50), kBareSyncOf, load);
      });
    }
    {
      const double load = LoadAverage();
      Settings runtime;
      Runs bare;
      bench.Alternate("idle", kIdleSeconds, 1,
                      {{&kRuntimeCapped, &runtime.capped}, {&kRuntime, &runtime.uncapped}, {&kBare, &bare}});
      runtime.ForEach([&](const Runs& runs, const std::string& setting) {
        Line("ws cpu time of an idle connected client over 5 s, heartbeat only (" + setting + ")",
             runs.cpuSeconds * 1e6, "us", bare.cpuSeconds * 1e6, kBareSyncOf, load);
      });
      Line("cpu time per second of a connected idle client in korvel-shell's frame loop at its default cap of 60 "
           "(heartbeat only, user+sys)",
           runtime.capped.cpuSeconds * 1e6 / kIdleSeconds, "us/s", bare.cpuSeconds * 1e6 / kIdleSeconds,
           std::string(kBareSyncOf) + ", its heartbeat sent from a blocking loop, same 5 s", load);
    }
    {
      const double quietLoad = LoadAverage();
      Settings runtime;
      Runs bare, bareAsync;
      {
        BusyThreads busy;
        bench.Alternate("pingpong", kPingPongs, kLoadedRounds,
                        {{&kRuntimeCapped, &runtime.capped},
                         {&kRuntime, &runtime.uncapped},
                         {&kBare, &bare},
                         {&kBareAsync, &bareAsync}});
      }
      const std::string loaded = "; pooled over " + std::to_string(kLoadedRounds) +
                                 " alternating rounds, all under one busy thread per core (" +
                                 std::to_string(std::thread::hardware_concurrency()) +
                                 ") started by the bench at normal priority";
      runtime.ForEach([&](const Runs& runs, const std::string& setting) {
        const std::pair<const Runs*, std::string> baselines[] = {{&bare, kBareSyncOf}, {&bareAsync, kBareAsyncOf}};
        for (const auto& [baseline, of] : baselines) {
          const std::string against = baseline == &bare ? "" : ", against async Beast";
          Line("ws ping-pong share over 1 ms (IntValue echo, one busy thread per core, " + setting + against + ")",
               ShareOver(runs.latencies, 1000), "%", ShareOver(baseline->latencies, 1000), of + loaded, quietLoad);
          Line("ws ping-pong p99 (IntValue echo, one busy thread per core, " + setting + against + ")",
               Percentile(runs.latencies, 0.99), "us", Percentile(baseline->latencies, 0.99), of + loaded,
               quietLoad);
        }
      });
    }
    server.Terminate();
    server.Wait(std::chrono::seconds(10));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "korvel-bench-ws: %s\n", error.what());
    return 1;
  }
}
