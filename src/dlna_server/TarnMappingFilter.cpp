/*
 * Decides which listing elements belong under a container-tree node. The base match maps the
 * filter's kind to a fixed set of item types, except that plugin directories are judged by how
 * their key URL begins. The address filter overrides match completely: it passes Any to the base
 * only to fill the kind and compares server identity and key URL instead. Neither match changes
 * the element or the filter.
 */
#include "dlna_server/TarnMappingFilter.h"

#include <string_view>
#include <utility>

#include "foundation/text/StringUtils.h"
#include "server_client/ItemType.h"
#include "server_client/ReadServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnItem.h"

namespace {

bool VideoFilterKeeps(ItemType type) {
  switch (type) {
    case ItemType::Movie:
    case ItemType::Episode:
    case ItemType::Clip:
    case ItemType::Video:
    case ItemType::Genre:
    case ItemType::Show:
    case ItemType::Season:
    case ItemType::MovieDir:
      return true;
    default:
      return false;
  }
}

bool MusicFilterKeeps(ItemType type) {
  return type == ItemType::Track || type == ItemType::Genre || type == ItemType::Artist || type == ItemType::Album;
}

bool PhotoFilterKeeps(ItemType type) {
  return type == ItemType::Photo || type == ItemType::Genre || type == ItemType::PhotoAlbum;
}

// Plugin directories carry no media type of their own; their key says which
// media they serve.
std::string_view PluginKeyPrefix(MappingFilterKind kind) {
  switch (kind) {
    case MappingFilterKind::Video:
      return "/video";
    case MappingFilterKind::Music:
      return "/music";
    case MappingFilterKind::Photos:
      return "/photos";
    case MappingFilterKind::Any:
      break;
  }
  // Any and a number outside the enum both end here, and the empty result tells match that there
  // is no prefix to compare.
  return {};
}

}  // namespace

bool TarnMappingFilter::match(const TarnItem& element) const {
  if (kind_ == MappingFilterKind::Any) return true;
  const ItemType type = element.itemType();
  if (type == ItemType::PluginDir) {
    const std::string_view prefix = PluginKeyPrefix(kind_);
    // Every string starts with the empty prefix, so without the first test a kind outside the enum
    // would keep plugin directories.
    return !prefix.empty() && ToLower(element.getKeyUrl()).starts_with(prefix);
  }
  switch (kind_) {
    case MappingFilterKind::Video:
      return VideoFilterKeeps(type);
    case MappingFilterKind::Music:
      return MusicFilterKeeps(type);
    case MappingFilterKind::Photos:
      return PhotoFilterKeeps(type);
    case MappingFilterKind::Any:
      break;
  }
  return false;
}

AddressMatchingFilter::AddressMatchingFilter(ServerConnection server, std::string path)
    : TarnMappingFilter(MappingFilterKind::Any), server_(std::move(server)), path_(std::move(path)) {}

bool AddressMatchingFilter::match(const TarnItem& element) const {
  ServerConnection elementServer;
  // The client's server is consulted only when the element's own attributes give no connection.
  // With neither, elementServer stays as default-constructed and its identifier is compared like
  // any other.
  if (!ReadServerConnection(element, elementServer) && element.client()) {
    elementServer = element.client()->server();
  }
  return elementServer.machineIdentifier == server_.machineIdentifier && element.getKeyUrl() == path_;
}
