// What a media controller tells its owner about media renderers.
//
// Threading: called on the control point's thread, one call at a time.
#pragma once

#include "kit/PLT_DeviceData.h"

class PLT_MediaControllerDelegate {
 public:
  virtual ~PLT_MediaControllerDelegate() = default;
  // A media renderer was found; true keeps it in the controller's list.
  virtual bool OnMRAdded(PLT_DeviceDataReference& device) = 0;
  // A renderer kept in the list went away.
  virtual void OnMRRemoved(PLT_DeviceDataReference& device) = 0;
};
