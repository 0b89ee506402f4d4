/*
 * Finds the container in a small table and appends a size class worked out from the pixel
 * dimensions.
 */
#include "dlna_server/ImageDlnaProfile.h"

#include "foundation/media/Resolution.h"
#include "foundation/text/StringUtils.h"

namespace {

struct ImageFormatName {
  std::string_view container;
  std::string_view profile;
};

constexpr ImageFormatName kImageFormatNames[] = {
    {"jpeg", "JPEG"},
    {"png", "PNG"},
    {"gif", "GIF"},
    {"tiff", "TIFF"},
};

std::string_view ImageSizeSuffix(int32_t width, int32_t height) {
  // Tested first, since 0x0 would otherwise pass the 160x160 test and become "_TN".
  if (width == 0 || height == 0) return "_LRG";
  // The exact icon sizes come before "_TN", which would also hold them.
  if (width == 48 && height == 48) return "_SM_ICO";
  if (width == 120 && height == 120) return "_LRG_ICO";
  if (width <= 160 && height <= 160) return "_TN";
  // Both sides must fit unrotated: 500x600 is too tall here and becomes "_MED".
  if (width <= 640 && height <= 480) return "_SM";
  if (width <= 1024 && height <= 768) return "_MED";
  return "_LRG";
}

}  // namespace

std::string ImageDlnaProfile(std::string_view container, const Resolution& size) {
  for (const ImageFormatName& format : kImageFormatNames) {
    if (EqualsIgnoringAsciiCase(container, format.container)) {
      return std::string(format.profile) + std::string(ImageSizeSuffix(size.width, size.height));
    }
  }
  return std::string();
}
