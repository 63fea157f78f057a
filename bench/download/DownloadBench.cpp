// Downloads a published package from korvel-devserver through the asset system's downloader
// (parallel limit 10) and, in the same run and from the same server, the same files with
// `curl --parallel --parallel-max 10` in a process of its own; prints throughput and peak memory
// as JSON lines, each naming its workload and how its baseline is made.
//
//   korvel-bench-download --main URL --fallback URL --public-key FILE --work DIR --workload TEXT
//                         [--rounds N]
//
// The package must already be published at the main URL (run.sh does that).

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "korvel/assets/AssetSystem.h"

// POSIX leaves this declaration to the program. RunCurl hands it to posix_spawnp so that curl
// inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace Korvel::Assets;
using Clock = std::chrono::steady_clock;

class Services final : public IRemoteServices {
 public:
  // Both bases are joined to the file name with a slash, so they are expected without a trailing
  // one.
  Services(std::string main, std::string fallback) : main_(std::move(main)), fallback_(std::move(fallback)) {}
  std::string GetRemoteMainURL(const std::string& name) override { return main_ + "/" + name; }
  std::string GetRemoteFallbackURL(const std::string& name) override { return fallback_ + "/" + name; }

 private:
  std::string main_, fallback_;
};

template <class Operation>
void Wait(const Operation& operation) {
  // Drives the asset system from the calling thread until the operation finishes. The second check
  // skips the wait when Poll has just completed it, so a finished download is not timed with an
  // idle pause at its end.
  while (!operation.IsDone()) {
    AssetSystem::Poll();
    if (!operation.IsDone()) AssetSystem::Queue()->WaitFor(std::chrono::milliseconds(5));
  }
}

// Peak resident memory of a process, given as a pid or "self". A line holding 20480 kB gives 20. A
// process that has exited has no such line, or no status file at all, and gives 0.
double PeakMiBOf(const std::string& process) {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // kB
  }
  return 0;
}

struct Run {
  double seconds = 0;
  std::uint64_t bytes = 0;
};

// One fresh install through the downloader; the manifest steps are not timed.
Run RunDownloader(const std::shared_ptr<IRemoteServices>& remote, const PublisherKey& key, const fs::path& cache,
                  std::vector<ManifestEntry>* files) {
  // An emptied cache makes each round download the whole package again; files kept from the round
  // before would leave little or nothing to time.
  fs::remove_all(cache);
  AssetSystem::Initialize();
  auto package = AssetSystem::CreatePackage("DefaultPackage");
  auto init = package->InitializeAsync(HostParameters{{}, cache, remote, key});
  Wait(*init);
  auto version = package->RequestPackageVersionAsync(true, 60);
  Wait(*version);
  auto manifest = package->UpdatePackageManifestAsync(version->PackageVersion(), 60);
  Wait(*manifest);
  if (manifest->Status() != OperationStatus::Succeeded) throw std::runtime_error("manifest: " + manifest->Error());
  // The limit of 10 matches curl's --parallel-max in RunCurl; change both together or the
  // comparison no longer holds.
  auto downloader = package->CreateResourceDownloader(10, 3, 60);
  *files = downloader->Files();
  int errors = 0;
  downloader->OnError = [&](const DownloadFileError& error) {
    std::cerr << "download error " << error.fileName << ": " << error.error << "\n";
    ++errors;
  };
  const auto start = Clock::now();
  downloader->BeginDownload();
  Wait(*downloader);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (downloader->Status() != OperationStatus::Succeeded) throw std::runtime_error("download failed");
  Run run{seconds, downloader->TotalDownloadBytes()};
  // The downloader and package handles are dropped before the system they came from is torn down.
  // The next round starts again from Initialize.
  downloader.reset();
  package.reset();
  AssetSystem::Destroy();
  return run;
}

// The same files with curl; returns the run and curl's peak memory in MiB.
Run RunCurl(const std::string& main, const std::vector<ManifestEntry>& files, const fs::path& out, double* peakMiB) {
  fs::remove_all(out);
  fs::create_directories(out);
  const fs::path config = out / "curl.config";
  {
    // The inner block closes the stream, so the whole list is on disk before curl is started.
    std::ofstream list(config);
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Outputs are numbered f0, f1 and so on, so a file name containing a slash needs no
      // subdirectory.
      list << "url = \"" << main << "/" << files[i].name << "\"\n"
           << "output = \"" << (out / ("f" + std::to_string(i))).string() << "\"\n";
    }
  }
  // With --fail an HTTP error gives a non-zero exit status, so an error page is not counted as a
  // quick download.
  std::vector<std::string> args = {"curl",     "--silent",     "--no-progress-meter", "--show-error",
                                   "--fail",   "--parallel",   "--parallel-max",      "10",
                                   "--config", config.string()};
  std::vector<char*> argv;
  // These pointers refer to the strings in args, which must stay unchanged until the spawn. The
  // array has to end with a null pointer.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("no curl");
  // The child's own high-water mark, read while it runs: the rusage figure would carry ours
  // across the spawn.
  int status = 0;
  *peakMiB = 0;
  for (;;) {
    // Sampled before waitpid, because reaping the child removes its /proc entry. Keeping the
    // maximum stops a last reading of 0, from a child that has just exited, from wiping out the
    // peak.
    const double peak = PeakMiBOf(std::to_string(pid));
    if (peak > *peakMiB) *peakMiB = peak;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // A short sleep keeps this loop from taking a core away from curl, at the cost of noticing its
    // exit up to about half a millisecond late.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
  std::uint64_t bytes = 0;
  // Summed from the manifest's sizes, not from the files curl wrote.
  for (const auto& file : files) bytes += file.size;
  return Run{seconds, bytes};
}

// Takes a copy, so sorting leaves the caller's order alone. Needs at least one value; an even
// count averages the middle two, so 1, 2, 3, 10 gives 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

constexpr const char* kBaselineOf =
    "curl --parallel --parallel-max 10 over the same file list, own process, same devserver, same run";

// The ratio is value over baseline: above 1 is better for throughput but worse for memory. A zero
// baseline prints a ratio of 0 instead of dividing.
void PrintFigure(const std::string& name, double value, const char* unit, double baseline) {
  std::printf(
      "{\"name\":\"%s\",\"value\":%.2f,\"unit\":\"%s\",\"baseline\":%.2f,\"ratio\":%.3f,\"baseline_of\":\"%s\"}\n",
      name.c_str(), value, unit, baseline, baseline == 0 ? 0.0 : value / baseline, kBaselineOf);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  // Reads flag and value pairs, dropping the two leading dashes from each flag. A last flag
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) args[std::string(argv[i]).substr(2)] = argv[i + 1];
  // Indexing the map yields an empty string for an absent key, so a missing option and an empty
  // one are treated alike.
  if (args["main"].empty() || args["fallback"].empty() || args["public-key"].empty() || args["work"].empty() ||
      args["workload"].empty()) {
    std::cerr << "usage: korvel-bench-download --main URL --fallback URL --public-key FILE --work DIR --workload TEXT"
                 " [--rounds N]\n";
    return 2;
  }
  const int rounds = args["rounds"].empty() ? 7 : std::stoi(args["rounds"]);
  const fs::path work = args["work"];
  try {
    const PublisherKey key = PublisherKey::FromFile(args["public-key"]);
    auto remote = std::make_shared<Services>(args["main"], args["fallback"]);
    std::vector<double> ours, theirs;
    double curlPeak = 0;
    std::uint64_t bytes = 0;
    std::size_t fileCount = 0;
    // The two sides alternate within each round, so a slow spell of the machine or server tends to
    // affect both.
    for (int round = 0; round < rounds; ++round) {
      std::vector<ManifestEntry> files;
      Run downloader = RunDownloader(remote, key, work / "cache", &files);
      double peak = 0;
      Run curl = RunCurl(args["main"], files, work / "curl", &peak);
      ours.push_back(downloader.seconds);
      theirs.push_back(curl.seconds);
      // The largest curl peak of all rounds is kept, to match this process's own high-water mark,
      // which also spans all rounds.
      curlPeak = std::max(curlPeak, peak);
      bytes = downloader.bytes;
      fileCount = files.size();
      std::cerr << "round " << round + 1 << ": downloader " << downloader.seconds << " s, curl " << curl.seconds
                << " s\n";
    }
    fs::remove_all(work / "cache");
    fs::remove_all(work / "curl");
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::cerr << fileCount << " files, " << mib << " MiB, " << rounds << " rounds\n";
    const std::string what = args["workload"] + " (" + std::to_string(fileCount) + " files), limit 10";
    // Both sides divide the same size by their own median time: 200 MiB at 2 s against 2.5 s
    // prints 100 with a baseline of 80, ratio 1.25.
    PrintFigure("download throughput, median of " + std::to_string(rounds) + " rounds, " + what, mib / Median(ours),
                "MiB/s", mib / Median(theirs));
    // The best round is the one with the shortest time, picked separately for each side.
    PrintFigure("download throughput, best of " + std::to_string(rounds) + " rounds, " + what,
                mib / *std::min_element(ours.begin(), ours.end()), "MiB/s",
                mib / *std::min_element(theirs.begin(), theirs.end()));
    // Read after the last round, since the high-water mark covers the process's whole life so far.
    PrintFigure("download peak memory of the downloader process, " + what, PeakMiBOf("self"), "MiB", curlPeak);
  } catch (const std::exception& error) {
    std::cerr << "korvel-bench-download: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
