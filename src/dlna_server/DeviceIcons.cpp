/*
 * Turns a text of formats and square sizes into the list of icons the device offers, each a
 * conversion of a fixed picture on the local server. The text is split on ';' and then on ',', and
 * unusable words are dropped; if either list ends up empty, the default text is parsed instead.
 * For each pair a conversion address is built, hashed to a short key and recorded in the database,
 * and the icon's path holds that key and the size instead of the address.
 */
#include "dlna_server/DeviceIcons.h"

#include <algorithm>

#include "dlna_server/ArtUrls.h"
#include "dlna_server/MimeTypes.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/ObjectIds.h"
#include "foundation/media/MediaFormatNames.h"
#include "foundation/system/LocalServer.h"
#include "foundation/text/StringUtils.h"
#include "server_client/ServerConnection.h"

namespace {

// The non-empty pieces of `text` between separators.
std::vector<std::string_view> SplitNonEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const std::size_t at = text.find(separator);
    const std::string_view part = text.substr(0, at);
    if (!part.empty()) parts.push_back(part);
    // Without this break the last piece would never end the loop: npos + 1 wraps to 0, so nothing
    // would be removed from the text.
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

constexpr int kIconDepth = 24;
constexpr int32_t kChroma422 = 2;
constexpr int32_t kNoChroma = 3;

}  // namespace

bool ParseIconSpec(std::string_view text, std::vector<std::string>& formats, std::vector<Resolution>& sizes) {
  // Empty pieces don't count as parts: "png;;48x48" is still two, while ";48x48" is one and is
  // refused.
  const std::vector<std::string_view> parts = SplitNonEmpty(text, ';');
  if (parts.size() != 2) return false;
  for (const std::string_view word : SplitNonEmpty(parts[0], ',')) {
    const std::string format = ToLower(word);
    if (format != "png" && format != "jpeg") continue;
    if (std::find(formats.begin(), formats.end(), format) == formats.end()) formats.push_back(format);
  }
  for (const std::string_view word : SplitNonEmpty(parts[1], ',')) {
    Resolution size;
    if (size.parse(word) && size.width == size.height) sizes.push_back(size);
  }
  return !formats.empty() && !sizes.empty();
}

std::vector<PLT_DeviceIcon> BuildDeviceIcons(std::string_view spec, ObjectIdManagerDatabaseLoader& database) {
  std::vector<std::string> formats;
  std::vector<Resolution> sizes;
  if (!ParseIconSpec(spec, formats, sizes)) {
    // A refused text may already have filled one list, as "png;260x120" does with its formats, and
    // the parser only appends, so leftovers would mix with the defaults.
    formats.clear();
    sizes.clear();
    ParseIconSpec(kDefaultIconSpec, formats, sizes);
  }
  const ServerConnection& local = GetLocalServer();
  std::vector<PLT_DeviceIcon> icons;
  for (const std::string& format : formats) {
    const std::string extension = ContainerToExtension(format, "http");
    const std::string mimeType = MimeTypeForExtension(extension);
    const std::string source = LocalServerUrl(format == "jpeg" ? "/:/resources/dlna-icon-260.jpg"
                                                               : "/:/resources/dlna-icon-260.png",
                                              32400);
    for (const Resolution& size : sizes) {
      const std::string target =
          LocalizeServerUrl(local, size, format, format == "jpeg" ? kChroma422 : kNoChroma, source);
      const std::string shortKey = ShortHash(target);
      // A failed record is logged by the database; the icon stays listed.
      database.insertShortKey("", target, shortKey, local);
      icons.emplace_back(mimeType, size.width, size.height, kIconDepth,
                         "/proxy/" + shortKey + "/" + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + "." + extension);
    }
  }
  return icons;
}
