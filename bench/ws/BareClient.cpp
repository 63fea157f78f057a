// korvel-bench-ws-bare: the baseline client process of the WebSocket benchmark: a bare Boost.Beast
// WebSocket client with protoc-generated messages, as a developer without the runtime writes it.
// It sends the same request envelopes to the same server and reads each reply into one reused
// message. Same arguments and output as korvel-bench-ws-runtime.
//
//   korvel-bench-ws-bare --url URL --route CMD_MERGE --mode pingpong|pipelined|paced|idle
//                        --count N [--rate PER_SECOND] [--io sync|async]
//
// The ping-pong is written in one of Beast's two idioms: `sync` (the default) blocks in each write
// and read; `async` chains each request's write and its reply's read on an I/O loop run by this
// thread, the way a program that must not block (a game's frame loop) drives Beast. The pipelined
// burst is always async.
#include <sys/resource.h>

#include <utility>  // before Asio's awaitable header (Boost 1.74)

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "proto/korvel.pb.h"

#include "korvel/common/Json.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

double CpuSeconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

class BareClient {
 public:
  BareClient(const std::string& url, std::int32_t route) : route_(route), ws_(io_) {
    static const std::regex shape(R"(ws://([^:/]+):(\d+)(/.*))");
    std::smatch parts;
    if (!std::regex_match(url, parts, shape)) throw std::invalid_argument("expected ws://host:port/path, not " + url);
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve(parts[1].str(), parts[2].str()));
    ws_.next_layer().set_option(asio::ip::tcp::no_delay(true));
    ws_.binary(true);
    ws_.handshake(parts[1].str() + ":" + parts[2].str(), parts[3].str());
  }

  ~BareClient() {
    beast::error_code ignored;
    ws_.close(beast::websocket::close_code::normal, ignored);
  }

  // One request written and its reply read, on this thread.
  double RoundTrip() {
    const std::string request = Request();
    const auto start = Clock::now();
    ws_.write(asio::buffer(request));
    Read();
    return Micros(Clock::now() - start);
  }

  // `count` round trips one after another, each request written and its reply read by this
  // thread's I/O loop; each one's latency.
  std::vector<double> AsyncRoundTrips(int count) {
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(count));
    std::string request;
    Clock::time_point start;
    std::function<void()> next = [&] {
      request = Request();
      start = Clock::now();
      ws_.async_write(asio::buffer(request), [&](beast::error_code error, std::size_t) {
        if (error) throw beast::system_error(error);
        buffer_.clear();
        ws_.async_read(buffer_, [&](beast::error_code readError, std::size_t) {
          if (readError) throw beast::system_error(readError);
          Parse();
          latencies.push_back(Micros(Clock::now() - start));
          if (static_cast<int>(latencies.size()) < count) next();
        });
      });
    };
    next();
    io_.restart();
    io_.run();
    return latencies;
  }

  // The heartbeat: an empty envelope, and its reply.
  void Heartbeat() {
    ws_.write(asio::buffer(std::string()));
    Read();
  }

  // `count` requests written back to back while the replies are read (one read and one write
  // outstanding, both run by this thread's I/O loop).
  int Burst(int count) {
    std::vector<std::string> requests;
    requests.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) requests.push_back(Request());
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
        Parse();
        if (++read < count) readNext();
      });
    };
    writeNext();
    readNext();
    io_.restart();
    io_.run();
    return read;
  }

 private:
  std::string Request() {
    request_.Clear();
    request_.set_cmd_code(1);
    request_.set_cmd_merge(route_);
    request_.set_msg_id(++msgId_);
    value_.set_value(msgId_);
    request_.set_data(value_.SerializeAsString());
    return request_.SerializeAsString();
  }

  void Read() {
    buffer_.clear();
    ws_.read(buffer_);
    Parse();
  }

  void Parse() {
    const auto data = buffer_.cdata();
    reply_.Clear();
    if (!reply_.ParseFromArray(data.data(), static_cast<int>(data.size()))) throw std::runtime_error("bad reply");
  }

  std::int32_t route_;
  std::int32_t msgId_ = 0;
  asio::io_context io_;
  beast::websocket::stream<asio::ip::tcp::socket> ws_;
  beast::flat_buffer buffer_;
  korvel::Sdk::ExternalMessage request_;
  korvel::Sdk::IntValue value_;
  korvel::Sdk::ExternalMessage reply_;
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
    const int count = std::stoi(options.at("count"));
    const std::string io = options.count("io") != 0 ? options.at("io") : "sync";
    if (io != "sync" && io != "async") throw std::invalid_argument("unknown --io " + io);
    BareClient client(options.at("url"), static_cast<std::int32_t>(std::stol(options.at("route"))));
    if (mode != "idle") {
      for (int i = 0; i < 200; ++i) client.RoundTrip();  // warm-up, left out of idle as the runtime's is
    }

    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(count));
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    int answered = 0;
    if (mode == "pingpong" && io == "async") {
      latencies = client.AsyncRoundTrips(count);
      answered = count;
    } else if (mode == "pingpong") {
      for (int i = 0; i < count; ++i) latencies.push_back(client.RoundTrip());
      answered = count;
    } else if (mode == "pipelined") {
      answered = client.Burst(count);
    } else if (mode == "paced") {
      const double rate = std::stod(options.count("rate") != 0 ? options.at("rate") : "100");
      const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
      auto next = Clock::now();
      for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(next);
        latencies.push_back(client.RoundTrip());
        next += period;
      }
      answered = count;
    } else if (mode == "idle") {
      auto next = Clock::now();
      for (int second = 0; second < count; ++second) {
        std::this_thread::sleep_until(next);
        client.Heartbeat();
        next += std::chrono::seconds(1);
      }
      std::this_thread::sleep_until(next);
      answered = count;
    } else {
      throw std::invalid_argument("unknown mode " + mode);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);

    nlohmann::json result{{"requests", answered},
                          {"seconds", seconds},
                          {"cpu_user", CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime)},
                          {"cpu_sys", CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime)},
                          {"latencies_us", latencies}};
    std::cout << result.dump() << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "korvel-bench-ws-bare: %s\n", error.what());
    return 1;
  }
}
