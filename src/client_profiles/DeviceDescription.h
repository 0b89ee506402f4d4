// What a client profile changes in the server's device description for its
// clients: each text present replaces the server's own value (an empty one
// included); an absent one leaves the server's value.
#pragma once

#include <optional>
#include <string>

struct DeviceDescription {
  std::optional<std::string> friendlyName;
  std::optional<std::string> manufacturer;
  std::optional<std::string> manufacturerUrl;
  std::optional<std::string> modelName;
  std::optional<std::string> modelUrl;
  std::optional<std::string> modelNumber;
  std::optional<std::string> modelDescription;
  // X-DlnaDoc, X-DlnaCap and Sony-AggregationFlags.
  std::optional<std::string> dlnaDoc;
  std::optional<std::string> dlnaCap;
  std::optional<std::string> sonyAggregationFlags;
};
