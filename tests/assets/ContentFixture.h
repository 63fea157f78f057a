#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "ContentServer.h"
#include "korvel/assets/AssetSystem.h"
#include "korvel/assets/Cache.h"
#include "korvel/assets/Crypto.h"
#include "korvel/assets/PackageBuilder.h"

namespace Korvel::Assets::Testing {

namespace fs = std::filesystem;

/// A fresh temporary folder per test, removed afterwards.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("korvel-assets-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

inline void WriteFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

/// Remote services over the two base URLs, as the launcher builds them.
class BaseUrlServices final : public IRemoteServices {
 public:
  BaseUrlServices(std::string main, std::string fallback) : main_(std::move(main)), fallback_(std::move(fallback)) {}
  std::string GetRemoteMainURL(const std::string& fileName) override { return main_ + "/" + fileName; }
  std::string GetRemoteFallbackURL(const std::string& fileName) override { return fallback_ + "/" + fileName; }

 private:
  std::string main_, fallback_;
};

/// Pumps the asset system's completions until `operation` is done or `limit` passes.
template <class Operation>
bool PollUntilDone(const Operation& operation, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!operation.IsDone() && std::chrono::steady_clock::now() < deadline) {
    AssetSystem::Poll();
    if (!operation.IsDone()) AssetSystem::Queue()->WaitFor(std::chrono::milliseconds(50));
  }
  return operation.IsDone();
}

/// A source folder, its published package served by an in-process content server, a cache
/// folder and the asset system, set up fresh for each test.
class ContentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    source = folder.Path() / "source";
    served = folder.Path() / "served";
    cache = folder.Path() / "cache";
    fs::create_directories(served);
    server = std::make_unique<DevServer::ContentServer>(DevServer::ContentServer::Options{served, 0, 0, 2});
    server->Start();
    remote = std::make_shared<BaseUrlServices>(server->MainBaseUrl(), server->FallbackBaseUrl());
    AssetSystem::Initialize(clock());
  }

  void TearDown() override {
    AssetSystem::Destroy();
    server->ClearFaults();
    server->Stop();
  }

  virtual const Clock& clock() { return Clock::System(); }

  /// Adds a file to the source folder.
  void AddSource(const std::string& name, std::string_view bytes) { WriteFile(source / name, bytes); }

  /// Publishes the source folder as `version` into the served folder.
  PublishedPackage Publish(const std::string& version) {
    return PublishPackage(source, served, "DefaultPackage", version, key);
  }

  /// Restarts the asset system, as a new launch of the app does.
  void Relaunch() {
    AssetSystem::Destroy();
    AssetSystem::Initialize(clock());
  }

  HostParameters Host() const { return HostParameters{{}, cache, remote, key.PublicKey()}; }

  /// Creates "DefaultPackage" in host mode and brings its manifest to the served version.
  std::shared_ptr<Package> PreparedHostPackage() {
    auto package = AssetSystem::CreatePackage("DefaultPackage");
    AssetSystem::SetDefaultPackage(package);
    auto init = package->InitializeAsync(Host());
    EXPECT_TRUE(PollUntilDone(*init));
    EXPECT_EQ(init->Status(), OperationStatus::Succeeded) << init->Error();
    auto version = package->RequestPackageVersionAsync(false, 10);
    EXPECT_TRUE(PollUntilDone(*version));
    EXPECT_EQ(version->Status(), OperationStatus::Succeeded) << version->Error();
    auto manifest = package->UpdatePackageManifestAsync(version->PackageVersion(), 10);
    EXPECT_TRUE(PollUntilDone(*manifest));
    EXPECT_EQ(manifest->Status(), OperationStatus::Succeeded) << manifest->Error();
    return package;
  }

  TemporaryFolder folder;
  fs::path source, served, cache;
  SigningKey key = SigningKey::Generate();
  std::unique_ptr<DevServer::ContentServer> server;
  std::shared_ptr<IRemoteServices> remote;
};

}  // namespace Korvel::Assets::Testing
