// Benchmarks of the client SDK, one JSON line per figure with its baseline from the same run:
//   encode / parse of the 12-byte request envelope, of an envelope with a 1 KiB payload and of an
//   IntValueList of 1000 elements, and the parse of an envelope with 64 unknown fields, each
//   against protoc-generated code of the same schema used the usual way (one message reused:
//   Clear, then parse; encode into a buffer with cached sizes).
//   Our envelope parses a received frame held as a byte string, so its payload shares the frame;
//   request/reply pairs per second through the loopback channel with expiry armed (baseline: the
//   same loop without expiry); bytes per pending request with 1,000,000 pending (baseline: the
//   request objects alone, held outside the SDK's tables); peak memory of parsing and holding a
//   frame made of unknown fields (baseline: the peak of the frame alone).

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "BenchFigure.h"
#include "korvel/sdk/Sdk.h"
#include "proto/korvel.pb.h"

std::size_t g_sink = 0;

namespace {

using namespace Korvel::Sdk;
using Clock = std::chrono::steady_clock;

constexpr const char* kGeneratedEncode =
    "protoc-generated message of the same schema, same process: ByteSizeLong then SerializeWithCachedSizesToArray";
constexpr const char* kGeneratedParse =
    "protoc-generated message of the same schema, same process, one message reused: Clear then ParseFromArray";

// Nanoseconds per call: the best of several rounds of `iterations` calls, bounded in time.
double NanosPerOp(const std::function<void()>& op, int iterations) {
  double best = 1e300;
  const auto stopAt = Clock::now() + std::chrono::seconds(3);
  for (int round = 0; round < 7 && Clock::now() < stopAt; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) op();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / iterations;
    best = std::min(best, ns);
  }
  return best;
}

// Runs ours and the generated baseline alternately, so both see the same machine state.
void Compare(const std::string& name, const std::function<void()>& ours, const std::function<void()>& generated,
             int iterations, const char* baselineOf) {
  (void)NanosPerOp(ours, iterations / 10 + 1);
  (void)NanosPerOp(generated, iterations / 10 + 1);
  const double a = NanosPerOp(ours, iterations);
  const double b = NanosPerOp(generated, iterations);
  Korvel::Bench::PrintFigure(name, a, "ns/op", b, baselineOf);
}

std::string Bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

void CodecBenchmarks() {
  // The 12-byte request envelope.
  ExternalMessage request;
  request.SetCmdCode(1);
  request.SetCmdMerge(65538);
  request.SetData(IntValue(5).ToByteString());
  request.SetMsgId(1);
  korvel::Sdk::ExternalMessage generatedRequest;
  generatedRequest.set_cmd_code(1);
  generatedRequest.set_cmd_merge(65538);
  generatedRequest.set_data(std::string("\x08\x0a", 2));
  generatedRequest.set_msg_id(1);
  std::uint8_t buffer[4096];

  Compare(
      "encode request envelope (12 B)",
      [&] {
        const int size = request.CalculateSize();
        g_sink += static_cast<std::size_t>(request.InternalWriteTo(buffer) - buffer) + static_cast<std::size_t>(size);
      },
      [&] {
        const auto size = generatedRequest.ByteSizeLong();
        g_sink += static_cast<std::size_t>(generatedRequest.SerializeWithCachedSizesToArray(buffer) - buffer) + size;
      },
      2'000'000, kGeneratedEncode);

  const ByteString requestFrame = request.ToByteString();
  const std::vector<std::uint8_t> requestBytes = request.ToByteArray();
  korvel::Sdk::ExternalMessage reused;
  Compare(
      "parse request envelope (12 B)",
      [&] {
        const ExternalMessage parsed = ExternalMessage::Parser().ParseFrom(requestFrame);
        g_sink += static_cast<std::size_t>(parsed.MsgId());
      },
      [&] {
        reused.Clear();
        reused.ParseFromArray(requestBytes.data(), static_cast<int>(requestBytes.size()));
        g_sink += static_cast<std::size_t>(reused.msg_id());
      },
      2'000'000, kGeneratedParse);

  // An envelope with a 1 KiB payload.
  std::string payload(1024, '\0');
  std::mt19937 random(7);
  for (char& c : payload) c = static_cast<char>(random());
  ExternalMessage big = request;
  big.SetData(ByteString::CopyFrom(payload));
  korvel::Sdk::ExternalMessage generatedBig = generatedRequest;
  generatedBig.set_data(payload);
  Compare(
      "encode envelope with 1 KiB payload",
      [&] {
        const int size = big.CalculateSize();
        g_sink += static_cast<std::size_t>(big.InternalWriteTo(buffer) - buffer) + static_cast<std::size_t>(size);
      },
      [&] {
        const auto size = generatedBig.ByteSizeLong();
        g_sink += static_cast<std::size_t>(generatedBig.SerializeWithCachedSizesToArray(buffer) - buffer) + size;
      },
      1'000'000, kGeneratedEncode);
  const ByteString bigFrame = big.ToByteString();
  const std::vector<std::uint8_t> bigBytes = big.ToByteArray();
  Compare(
      "parse envelope with 1 KiB payload",
      [&] {
        const ExternalMessage parsed = ExternalMessage::Parser().ParseFrom(bigFrame);
        g_sink += parsed.Data().size();
      },
      [&] {
        reused.Clear();
        reused.ParseFromArray(bigBytes.data(), static_cast<int>(bigBytes.size()));
        g_sink += reused.data().size();
      },
      1'000'000, kGeneratedParse);

  // An IntValueList of 1000 elements.
  IntValueList list;
  korvel::Sdk::IntValueList generatedList;
  for (int i = 0; i < 1000; ++i) {
    const auto v = static_cast<std::int32_t>(random() % 200000) - 100000;
    list.Values().push_back(v);
    generatedList.add_values(v);
  }
  std::vector<std::uint8_t> listBuffer(8192);
  Compare(
      "encode IntValueList of 1000",
      [&] {
        const int size = list.CalculateSize();
        g_sink += static_cast<std::size_t>(list.InternalWriteTo(listBuffer.data()) - listBuffer.data()) +
                  static_cast<std::size_t>(size);
      },
      [&] {
        const auto size = generatedList.ByteSizeLong();
        g_sink += static_cast<std::size_t>(generatedList.SerializeWithCachedSizesToArray(listBuffer.data()) -
                                           listBuffer.data()) +
                  size;
      },
      100'000, kGeneratedEncode);
  const std::vector<std::uint8_t> listBytes = list.ToByteArray();
  if (Bytes(listBytes) != generatedList.SerializeAsString()) std::fprintf(stderr, "list encodings differ\n");
  korvel::Sdk::IntValueList reusedList;
  Compare(
      "parse IntValueList of 1000",
      [&] {
        const IntValueList parsed = IntValueList::Parser().ParseFrom(listBytes);
        g_sink += parsed.Values().size();
      },
      [&] {
        reusedList.Clear();
        reusedList.ParseFromArray(listBytes.data(), static_cast<int>(listBytes.size()));
        g_sink += static_cast<std::size_t>(reusedList.values_size());
      },
      100'000, kGeneratedParse);

  // A reply from a newer server: 64 fields this schema does not define after the known ones.
  std::string unknownTail;
  for (int number = 8; number < 72; ++number) {
    google::protobuf::io::StringOutputStream stream(&unknownTail);
    google::protobuf::io::CodedOutputStream coded(&stream);
    if (number % 2 == 0) {
      coded.WriteTag(static_cast<std::uint32_t>(number) << 3);
      coded.WriteVarint64(static_cast<std::uint64_t>(number) * 1000);
    } else {
      coded.WriteTag(static_cast<std::uint32_t>(number) << 3 | 2);
      coded.WriteVarint32(8);
      coded.WriteRaw("unknown!", 8);
    }
  }
  const std::string unknownFrameText = Bytes(requestBytes) + unknownTail;
  const ByteString unknownFrame = ByteString::CopyFrom(unknownFrameText);
  Compare(
      "parse envelope with 64 unknown fields",
      [&] {
        const ExternalMessage parsed = ExternalMessage::Parser().ParseFrom(unknownFrame);
        g_sink += static_cast<std::size_t>(parsed.MsgId());
      },
      [&] {
        reused.Clear();
        reused.ParseFromArray(unknownFrameText.data(), static_cast<int>(unknownFrameText.size()));
        g_sink += static_cast<std::size_t>(reused.msg_id());
      },
      500'000, kGeneratedParse);
}

class Discard : public IGameConsole {
 public:
  void Log(const LogValue&) override {}
};

// Pairs per second: build, send, echo, dispatch, success callback.
double PairsPerSecond(LoopbackNetChannel& channel, int timeout) {
  KorvelSetting::RequestCommandTimeout = timeout;
  std::size_t answered = 0;
  const CallbackDelegate onReply = [&answered](const ResponseResultPtr& result) {
    answered += result->GetMsgId() != 0;
  };
  auto run = [&](int pairs) {
    const auto start = Clock::now();
    for (int i = 0; i < pairs; ++i) {
      RequestCommand::OfInt(65538, i)->OnCallback(onReply)->Execute();
      channel.Pump();
    }
    return pairs / std::chrono::duration<double>(Clock::now() - start).count();
  };
  run(100'000);
  double best = 0;
  for (int round = 0; round < 5; ++round) best = std::max(best, run(500'000));
  if (answered == 0) std::fprintf(stderr, "no replies\n");
  return best;
}

void ThroughputBenchmarks() {
  auto channel = std::make_shared<LoopbackNetChannel>(LoopbackNetChannel::Echo);
  channel->SetRecording(false);
  KorvelSetting::NetChannel = channel;
  KorvelSetting::GameGameConsole = std::make_shared<Discard>();
  KorvelSetting::StartNet();  // as the connection runtime does: developer mode off
  const double baseline = PairsPerSecond(*channel, 0);
  const double armed = PairsPerSecond(*channel, 3000);
  Korvel::Bench::PrintFigure("request/reply pairs through loopback, expiry armed", armed, "pairs/s", baseline,
                             "the same loop in the same process with the request time-out 0 (no expiry armed)");
}

// Resident memory of the process in bytes: counts every allocator (TBB's tables use their own).
std::size_t HeapInUse() {
  malloc_trim(0);
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0, resident = 0;
  if (statm != nullptr) {
    if (std::fscanf(statm, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Resets the peak resident size that `PeakResident` reports.
void ResetPeakResident() {
  std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  if (clear == nullptr) return;
  std::fputs("5", clear);
  std::fclose(clear);
}

// The peak resident size of the process since the last reset, in bytes.
std::size_t PeakResident() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  std::size_t kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %zu kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib * 1024;
}

// Peak memory while a received frame made only of unknown fields is parsed and its envelope
// held: 8 Mi empty length-delimited fields, 16 MiB.
void UnknownFieldMemoryBenchmarks() {
  constexpr std::size_t kFields = std::size_t{8} << 20;
  auto makeFrame = [] {
    return ByteString::Build(2 * kFields, [](std::uint8_t* target) {
      for (std::size_t i = 0; i < kFields; ++i) {
        target[2 * i] = 0x42;  // field 8, length-delimited
        target[2 * i + 1] = 0x00;
      }
    });
  };
  constexpr double kMiB = 1024.0 * 1024.0;
  double baseline;
  {
    const std::size_t before = HeapInUse();
    ResetPeakResident();
    const ByteString frame = makeFrame();
    g_sink += frame.size();
    baseline = static_cast<double>(PeakResident() - before) / kMiB;
  }
  const std::size_t before = HeapInUse();
  ResetPeakResident();
  std::shared_ptr<ExternalMessage> kept;
  {
    const ByteString frame = makeFrame();
    kept = ExternalMessage::Parser().ParseShared(frame);
  }
  const double peak = static_cast<double>(PeakResident() - before) / kMiB;
  g_sink += static_cast<std::size_t>(kept->CalculateSize());
  Korvel::Bench::PrintFigure("peak memory parsing and holding a 16 MiB frame of 8 Mi empty unknown fields", peak,
                             "MiB", baseline, "the peak of building and holding the same frame alone, same process");
}

void MemoryBenchmarks() {
  constexpr int kPending = 1'000'000;
  auto channel = std::make_shared<LoopbackNetChannel>();  // a silent server: nothing is answered
  channel->SetRecording(false);
  KorvelSetting::NetChannel = channel;
  KorvelSetting::RequestCommandTimeout = 600'000;
  const CallbackDelegate onReply = [](const ResponseResultPtr&) {};

  // Baseline: the same requests, built and held outside the SDK's tables.
  double baseline;
  {
    const std::size_t before = HeapInUse();
    std::vector<RequestCommand::Ptr> held;
    held.reserve(kPending);
    for (int i = 0; i < kPending; ++i) held.push_back(RequestCommand::OfInt(65538, i)->OnCallback(onReply));
    baseline = static_cast<double>(HeapInUse() - before - held.capacity() * sizeof(RequestCommand::Ptr)) / kPending;
  }
  const std::size_t before = HeapInUse();
  for (int i = 0; i < kPending; ++i) {
    RequestCommand::OfInt(65538, i)->OnCallback(onReply)->Execute();
    if (i % 1000 == 0) RequestExpiry::RunDue();  // as the timer thread drains newly armed entries
  }
  RequestExpiry::RunDue();  // the timer's heap holds every entry now
  const double perRequest = static_cast<double>(HeapInUse() - before) / kPending;
  if (CommandManager::PendingCount() != static_cast<std::size_t>(kPending)) std::fprintf(stderr, "pending count off\n");
  Korvel::Bench::PrintFigure("memory per pending request, 1000000 pending", perRequest, "bytes/request", baseline,
                             "the same requests built and held in a vector outside the SDK's tables, same process");
}

}  // namespace

// Arguments pick groups: codec, pairs, unknown, memory (all by default).
int main(int argc, char** argv) {
  const std::vector<std::string> groups(argv + 1, argv + argc);
  auto wanted = [&](const char* group) {
    return groups.empty() || std::find(groups.begin(), groups.end(), group) != groups.end();
  };
  RequestExpiry::SetManual(false);
  if (wanted("codec")) CodecBenchmarks();
  if (wanted("pairs")) ThroughputBenchmarks();
  RequestExpiry::SetManual(true);
  if (wanted("unknown")) UnknownFieldMemoryBenchmarks();
  if (wanted("memory")) MemoryBenchmarks();
  return g_sink == 42 ? 1 : 0;
}
