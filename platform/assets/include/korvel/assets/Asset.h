#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "korvel/assets/Manifest.h"

namespace Korvel::Assets {

/// A loaded asset: its address, kind and verified content. A text asset's content is its bytes;
/// a template's content is the template text that the engine instantiates.
class LoadedAsset {
 public:
  LoadedAsset(std::string address, AssetKind kind, std::string content)
      : address_(std::move(address)), kind_(kind), content_(std::move(content)) {}

  [[nodiscard]] const std::string& Address() const { return address_; }
  [[nodiscard]] AssetKind Kind() const { return kind_; }
  [[nodiscard]] std::span<const std::uint8_t> Bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(content_.data()), content_.size()};
  }
  [[nodiscard]] const std::string& Text() const { return content_; }

 private:
  std::string address_;
  AssetKind kind_;
  std::string content_;
};

}  // namespace Korvel::Assets
