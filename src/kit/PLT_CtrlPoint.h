// The control point that the engine holds beside its devices: made for one
// search target ("upnp:rootdevice"). Searching, device tracking and the
// notices to listeners are not part of this layer yet; the engine only keeps
// the control point for the program's life.
//
// Threading: immutable.
#pragma once

#include <string>
#include <string_view>

#include "kit/NptTypes.h"

class PLT_CtrlPoint {
 public:
  explicit PLT_CtrlPoint(std::string_view searchTarget = "upnp:rootdevice") : searchTarget_(searchTarget) {}
  virtual ~PLT_CtrlPoint() = default;

  const std::string& GetSearchTarget() const { return searchTarget_; }

 private:
  const std::string searchTarget_;
};

using PLT_CtrlPointReference = NPT_Reference<PLT_CtrlPoint>;
