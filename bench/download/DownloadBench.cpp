// Downloads a published package from korvel-devserver through the asset system's downloader
// (parallel limit 10) and, in the same run and from the same server, the same files with
// `curl --parallel --parallel-max 10` in a process of its own; prints throughput and peak memory
// as JSON lines, each naming its workload and how its baseline is made. curl reads the file list
// from a config file; the bench writes it from the downloader's list after the download and keeps
// no list of its own, so the downloader's figure holds the manifest once, as the package keeps it.
//
//   korvel-bench-download --main URL --fallback URL --public-key FILE --work DIR --workload TEXT
//                         [--rounds N]
//
// The package must already be published at the main URL (run.sh does that).

#include <malloc.h>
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

// Starts a round as a fresh process would: what earlier rounds freed goes back to the system,
// and the high-water mark starts again from what is resident now.
void StartPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Run {
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
};

// curl's list of the downloader's files: their main addresses and where each goes. Written from
// the downloader's own list once it is done, so that the bench holds no copy of the file list of
// its own (curl reads it from the file; the downloader keeps its manifest).
void WriteCurlConfig(const Downloader& downloader, const std::string& main, const fs::path& out,
                     const fs::path& config) {
  std::ofstream list(config);
  for (int i = 0; i < downloader.TotalDownloadCount(); ++i) {
    list << "url = \"" << main << "/" << downloader.File(static_cast<std::size_t>(i)).name << "\"\n"
         << "output = \"" << (out / ("f" + std::to_string(i))).string() << "\"\n";
  }
  if (!list.flush()) throw std::runtime_error("cannot write " + config.string());
}

// One fresh install through the downloader; the manifest steps are not timed. Afterwards writes
// curl's list of the same files to `curlConfig`.
Run RunDownloader(const std::shared_ptr<IRemoteServices>& remote, const std::string& main, const PublisherKey& key,
                  const fs::path& cache, const fs::path& curlOut, const fs::path& curlConfig) {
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
  auto downloader = package->CreateResourceDownloader(10, 3, 60);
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
  Run run{seconds, downloader->TotalDownloadBytes(), static_cast<std::size_t>(downloader->TotalDownloadCount())};
  WriteCurlConfig(*downloader, main, curlOut, curlConfig);
  downloader.reset();
  package.reset();
  AssetSystem::Destroy();
  return run;
}

// The files of `config` with curl, into `out`; returns the run and curl's peak memory in MiB.
Run RunCurl(const fs::path& config, const fs::path& out, const Run& downloaded, double* peakMiB) {
  std::vector<std::string> args = {"curl",     "--silent",     "--no-progress-meter", "--show-error",
                                   "--fail",   "--parallel",   "--parallel-max",      "10",
                                   "--config", config.string()};
  std::vector<char*> argv;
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
    const double peak = PeakMiBOf(std::to_string(pid));
    if (peak > *peakMiB) *peakMiB = peak;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
  return Run{seconds, downloaded.bytes, downloaded.files};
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
constexpr const char* kMemoryBaselineOf =
    "peak resident memory (VmHWM) of curl --parallel --parallel-max 10 reading the same file list from a config "
    "file, own process, same devserver, same run";

void PrintFigure(const std::string& name, double value, const char* unit, double baseline,
                 const char* baselineOf = kBaselineOf) {
  std::printf(
      "{\"name\":\"%s\",\"value\":%.2f,\"unit\":\"%s\",\"baseline\":%.2f,\"ratio\":%.3f,\"baseline_of\":\"%s\"}\n",
      name.c_str(), value, unit, baseline, baseline == 0 ? 0.0 : value / baseline, baselineOf);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[std::string(argv[i]).substr(2)] = argv[i + 1];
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
    double ourPeak = 0;
    std::uint64_t bytes = 0;
    std::size_t fileCount = 0;
    for (int round = 0; round < rounds; ++round) {
      const fs::path curlOut = work / "curl";
      const fs::path curlConfig = work / "curl.config";
      fs::remove_all(curlOut);
      fs::create_directories(curlOut);
      StartPeak();
      Run downloader = RunDownloader(remote, args["main"], key, work / "cache", curlOut, curlConfig);
      ourPeak = std::max(ourPeak, PeakMiBOf("self"));
      double peak = 0;
      Run curl = RunCurl(curlConfig, curlOut, downloader, &peak);
      ours.push_back(downloader.seconds);
      theirs.push_back(curl.seconds);
      curlPeak = std::max(curlPeak, peak);
      bytes = downloader.bytes;
      fileCount = downloader.files;
      std::cerr << "round " << round + 1 << ": downloader " << downloader.seconds << " s, curl " << curl.seconds
                << " s\n";
    }
    fs::remove_all(work / "cache");
    fs::remove_all(work / "curl");
    fs::remove(work / "curl.config");
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::cerr << fileCount << " files, " << mib << " MiB, " << rounds << " rounds\n";
    const std::string what = args["workload"] + " (" + std::to_string(fileCount) + " files), limit 10";
    PrintFigure("download throughput, median of " + std::to_string(rounds) + " rounds, " + what, mib / Median(ours),
                "MiB/s", mib / Median(theirs));
    PrintFigure("download throughput, best of " + std::to_string(rounds) + " rounds, " + what,
                mib / *std::min_element(ours.begin(), ours.end()), "MiB/s",
                mib / *std::min_element(theirs.begin(), theirs.end()));
    // The worst round's high-water mark: the manifest's fetch, check and parse, the manifest kept
    // by the package, and the download; the bench itself holds no file list.
    PrintFigure(
        "download peak memory of one install in the downloader process, worst round (each begins with what "
        "earlier rounds freed returned and the high-water mark reset), manifest included, " +
            what,
        ourPeak, "MiB", curlPeak, kMemoryBaselineOf);
  } catch (const std::exception& error) {
    std::cerr << "korvel-bench-download: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
