/*
 * Translates a video API's name into the text that picks this device.
 */
#include "GpuInfo.h"

std::string GPU::GetHardwareDeviceArgument(std::string_view api) const {
  if (api == "vaapi") return renderNode;
  // A busId of "0000:01:00.0" gives "pci:0000:01:00.0".
  if (api == "nvenc" || api == "nvdec") return "pci:" + busId;
  if (api == "cuda" || api == "dxva2" || api == "d3d11va") return std::to_string(deviceIndex);
  if (api == "qsv") return "hw_any";
  return {};
}
