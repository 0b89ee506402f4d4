#include "server_client/AttributeHelpers.h"

#include <algorithm>
#include <limits>

#include "server_client/PropertyContainer.h"
#include "server_client/TarnStream.h"

namespace {

// The loudness analysis version whose results the loudness adjustments
// understand; other versions are treated as not analysed.
constexpr double kLoudnessAnalysisVersion = 0.02;

}  // namespace

std::string GetAttribute(const std::shared_ptr<const PropertyContainer>& object, std::string_view name) {
  std::string value;
  if (object) object->get(name, value);
  return value;
}

std::string_view GetAttributeView(const PropertyContainer* object, std::string_view name) {
  return object ? object->getView(name) : std::string_view();
}

int32_t GetIntAttribute(const std::shared_ptr<const PropertyContainer>& object, std::string_view name) {
  int32_t value = 0;
  if (object) object->get(name, value);
  return value;
}

float GetFloatAttribute(const std::shared_ptr<const PropertyContainer>& object, std::string_view name) {
  double value = 0;
  if (object) object->get(name, value);
  // Narrowing a double beyond float's range is undefined; such values clamp.
  constexpr double kLargest = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(value, -kLargest, kLargest));
}

bool TarnStream::hasLoudnessAnalysis() const {
  double version = 0;
  if (!get("loudnessAnalysisVersion", version)) version = -1;
  return version == kLoudnessAnalysisVersion;
}
