#include "client_profiles/ProfileLimitation.h"

#include "StringUtils.h"

std::shared_ptr<const ProfileLimitation> FindLimitation(const ProfileLimitationList& list, uint32_t scopeMask,
                                                        int32_t operatorMask, std::string_view name) {
  const std::string wanted = ToLower(name);
  for (const auto& limitation : list) {
    if (!limitation) continue;
    if ((limitation->scope & scopeMask) == 0) continue;
    if ((static_cast<int32_t>(limitation->op) & operatorMask) == 0) continue;
    if (ToLower(limitation->property) == wanted) return limitation;
  }
  return nullptr;
}
