#pragma once

#include <memory>
#include <string>

#include "korvel/assets/TransferEngine.h"

namespace Korvel::Assets {

/// A transfer sink that keeps the bytes in memory, for small files (version, manifest, signature).
/// More than `limit` bytes fail the attempt. The bytes are in `*target` once the transfer succeeded.
class MemorySink final : public ITransferSink {
 public:
  MemorySink(std::shared_ptr<std::string> target, std::size_t limit) : target_(std::move(target)), limit_(limit) {}

  std::string Begin() override {
    target_->clear();
    return {};
  }
  std::string Write(const char* data, std::size_t size) override {
    if (target_->size() + size > limit_) return "larger than " + std::to_string(limit_) + " bytes";
    target_->append(data, size);
    return {};
  }
  std::string Finish() override { return {}; }
  void Abandon() override { target_->clear(); }

 private:
  std::shared_ptr<std::string> target_;
  std::size_t limit_;
};

}  // namespace Korvel::Assets
