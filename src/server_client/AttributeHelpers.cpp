#include "server_client/AttributeHelpers.h"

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

bool TarnStream::hasLoudnessAnalysis() const {
  double version = 0;
  if (!get("loudnessAnalysisVersion", version)) version = -1;
  return version == kLoudnessAnalysisVersion;
}
