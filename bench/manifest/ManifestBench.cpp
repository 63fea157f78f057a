// The manifest reader's own JSON scanner against the JSON library's SAX reader, both feeding the
// reader's collector with the same manifest text: the sample package's size (20 files) and one of
// 5,000 files, as the boot benchmark publishes. One JSON line per figure, microseconds per read,
// the best of 15 rounds, the two readers measured alternately in the same run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "detail/ManifestReader.h"
#include "korvel/assets/Manifest.h"

std::size_t g_sink = 0;

namespace {

using namespace Korvel::Assets;
using Clock = std::chrono::steady_clock;

// The text of a manifest of `files` entries, named as the boot benchmark's filler files.
std::string ManifestText(int files) {
  Manifest manifest;
  manifest.packageName = "DefaultPackage";
  manifest.version = "bench";
  manifest.sequence = 1;
  for (int i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Filler/d%02d/f%04d.bin", i / 500, i);
    ManifestEntry entry;
    entry.name = name;
    entry.size = 1024;
    entry.sha256 = std::string(64, "0123456789abcdef"[i % 16]);
    entry.address = std::string("Assets/AssetPack/") + name;
    manifest.files.push_back(std::move(entry));
  }
  return WriteManifest(manifest);
}

// Microseconds per call of each: the best of 15 rounds of `iterations` calls, taken in turn.
std::pair<double, double> BestOfBoth(const std::function<void()>& ours, const std::function<void()>& baseline,
                                     int iterations) {
  double bestOurs = 1e300;
  double bestBaseline = 1e300;
  const auto time = [&](const std::function<void()>& op) {
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) op();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / iterations;
  };
  for (int round = 0; round < 15; ++round) {
    bestOurs = std::min(bestOurs, time(ours));
    bestBaseline = std::min(bestBaseline, time(baseline));
  }
  return {bestOurs, bestBaseline};
}

void Figure(int files, int iterations) {
  const std::string text = ManifestText(files);
  const auto scanner = [&] {
    detail::ManifestCollector collector;
    if (!detail::JsonScanner(text, collector).Run()) throw std::runtime_error("the scanner refused the manifest");
    g_sink += collector.seen.files.size();
  };
  const auto library = [&] {
    detail::ManifestCollector collector;
    if (!nlohmann::json::sax_parse(text, &collector)) throw std::runtime_error("the library refused the manifest");
    g_sink += collector.seen.files.size();
  };
  const auto [ours, baseline] = BestOfBoth(scanner, library, iterations);
  std::printf(
      "{\"name\": \"manifest_scan_%d_files\", \"value\": %.1f, \"unit\": \"us\", \"baseline\": %.1f, "
      "\"ratio\": %.3f, \"baseline_of\": \"the JSON library's SAX reader feeding the same collector with the same "
      "%zu-byte manifest, same process, measured alternately\"}\n",
      files, ours, baseline, ours / baseline, text.size());
  std::fflush(stdout);
}

}  // namespace

int main() {
  Figure(20, 2000);
  Figure(5000, 20);
  return g_sink == 0 ? 1 : 0;
}
