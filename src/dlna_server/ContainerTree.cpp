/*
 * Builds the fixed folder tree from constant tables and finds its nodes by object id.
 * BuildContainerTree empties the table, has BuildMediaRoot make each medium's root with its
 * folders, and then adds the top node and the legacy keys. Static nodes carry titles, ids and
 * children, while dynamic nodes carry a path, a server and a filter to list from. Parents are held
 * as object ids, not pointers, so going up the tree is another table lookup.
 */
#include "dlna_server/ContainerTree.h"

#include <array>
#include <utility>

#include "dlna_server/OnlineServer.h"
#include "dlna_server/PreferenceFolderTree.h"
#include "foundation/threads/NoDestructor.h"
#include "server_client/ServerConnection.h"

namespace {

constexpr std::string_view kTreeSectionsPath = "/library/sections";
constexpr std::string_view kTreeChannelsPath = "/channels/recentlyViewed";
constexpr std::string_view kTreeResourcesPath = "/api/resources?includeHttps=1&filterByPublic=1";

// The order here is the order of the roots under "0". The ids become table keys and are compared
// case-sensitively, so their mixed case must stay as written.
const MediaRootDescription kMediaRoots[] = {
    {MappingFilterKind::Video,
     "Video",
     "94467912-bd40-4d2f-ad25-7b8423f7b05a",
     {"Video Channels", "91394f20-aec1-4cf8-80f2-803b5119f3df"},
     kTreeChannelsPath,
     {"Shared Video", "99be9211-6884-4436-ab37-83a8ac5bae6c"},
     {"Remote Video", "9285c074-2f83-4ca8-b581-09452beaa609"},
     {"Watch Later", "98c665b0-a78a-45c5-b62e-a3ff7469de0a"},
     {"Recommended", "E5E57F94-D24E-4ECF-88B5-FCCF165F21D5"}},
    {MappingFilterKind::Music,
     "Music",
     "abe6121c-1731-4683-815c-89e1dcd2bf11",
     {"Music Channels", "aca21a34-d277-4d9d-9602-687d89765172"},
     kTreeChannelsPath,
     {"Shared Music", "aa85ef5c-5bb9-4a40-ad08-5b7ca04ab766"},
     {"Remote Music", "ae282b40-95c2-4125-878b-f702efd484e5"},
     {"Music Queue", "ac85fabf-dbf8-4d36-a3d2-1ff357402804"},
     {"Music Recommendations", "972F29C1-51E3-4968-9501-D4535C176704"}},
    {MappingFilterKind::Photos,
     "Photos",
     "b0184133-f840-4a4f-a583-45f99645edcd",
     {"Photo Channels", "b1701ca5-0ae1-4211-87fe-2641c05e22e5"},
     kTreeChannelsPath,
     {"Shared Photos", "bf499119-5303-4088-9138-53dd73a6a7b0"},
     {"Remote Photos", "ba787e53-a572-46ac-ab7f-575b98bd31c2"},
     {"Photo Queue", "bb3513cb-b204-48e9-8624-7776f6ef9ff2"},
     {"Photo Recommendations", "E59388F0-FD45-4C09-B990-7BBC99E96B23"}},
};

// Old object ids that renderers may still hold: each names a media root.
constexpr std::pair<std::string_view, MappingFilterKind> kLegacyRootKeys[] = {
    {"2", MappingFilterKind::Video},  {"15", MappingFilterKind::Video},  {"1", MappingFilterKind::Music},
    {"3", MappingFilterKind::Photos}, {"16", MappingFilterKind::Photos},
};

// Old object ids that list the local music sections, each section read at
// its key followed by the suffix.
constexpr std::pair<std::string_view, std::string_view> kLegacyMusicSectionKeys[] = {
    {"4", "allLeaves"}, {"5", "genre"}, {"6", "all"}, {"7", "albums"}};

// Old object ids of folders that are always empty.
constexpr std::string_view kLegacyEmptyKeys[] = {"13", "F"};

// Where a folder's one dynamic child lists from.
enum class FolderListingServer { Local, Online };

// The shape shared by the same folder of every media root.
struct MediaRootFolderShape {
  // A pointer to member, so that one row can pick the same folder out of any root's description.
  MediaRootDescription::Folder MediaRootDescription::*names;
  uint32_t folderFlags;
  uint32_t childFlags;
  // Empty: the root's channelsPath.
  std::string_view childPath;
  FolderListingServer server;
};

// The row order is the order of the folders within each root. The shared and remote rows read the
// same path and differ only in NotOwnedOnly against OwnedOnly, which splits one list of servers
// into two folders.
constexpr MediaRootFolderShape kFolderShapes[] = {
    {&MediaRootDescription::channels, MappingFlags::Static, MappingFlags::Inline, {}, FolderListingServer::Local},
    {&MediaRootDescription::shared, MappingFlags::Static | MappingFlags::RequiresOnlineToken,
     MappingFlags::PerServerSections | MappingFlags::NotOwnedOnly, kTreeResourcesPath, FolderListingServer::Online},
    {&MediaRootDescription::remote, MappingFlags::Static | MappingFlags::RequiresOnlineToken,
     MappingFlags::PerServerSections | MappingFlags::OwnedOnly, kTreeResourcesPath, FolderListingServer::Online},
    {&MediaRootDescription::queue, MappingFlags::Static | MappingFlags::RequiresOnlineToken, MappingFlags::Inline,
     "/tms/playlists/queue/all", FolderListingServer::Online},
    {&MediaRootDescription::recommendations, MappingFlags::Static | MappingFlags::RequiresOnlineToken,
     MappingFlags::Inline, "/tms/playlists/recommendations/all", FolderListingServer::Online},
};

std::shared_ptr<TarnContainerMapping> MakeStaticTreeNode(std::string_view title, std::string_view id, uint32_t flags,
                                                         std::string_view parentId) {
  auto node = std::make_shared<TarnContainerMapping>();
  node->title = title;
  node->id = id;
  node->flags = flags;
  node->parentObjectId = parentId;
  return node;
}

// An unnamed node that lists `path` of `server`.
std::shared_ptr<TarnContainerMapping> MakeDynamicTreeNode(uint32_t flags, std::string_view path,
                                                          const ServerConnection& server,
                                                          std::shared_ptr<const TarnMappingFilter> filter) {
  // No title, id or parent id is set here. A node that must be reachable by a key or have a parent
  // gets those from the caller, as the legacy music nodes do.
  auto node = std::make_shared<TarnContainerMapping>();
  node->flags = flags;
  node->tarnPath = path;
  node->server = server;
  node->filter = std::move(filter);
  return node;
}

}  // namespace

ContainerTable& ContainerTable::GetSingleton() {
  // Never destroyed: kit threads may still read it while the process exits.
  static NoDestructor<ContainerTable> table;
  return *table;
}

void ContainerTable::add(std::string key, TarnContainerMappingHandle node) {
  nodes_.insert_or_assign(std::move(key), std::move(node));
}

std::shared_ptr<TarnContainerMapping> BuildMediaRoot(ContainerTable& table, const MediaRootDescription& description,
                                                     const ServerConnection& local, const ServerConnection& online) {
  // One const filter is shared by all the dynamic nodes of this root.
  const auto filter = std::make_shared<const TarnMappingFilter>(description.kind);
  auto root = MakeStaticTreeNode(description.title, description.id, MappingFlags::Static, "0");
  root->children.push_back(MakeDynamicTreeNode(MappingFlags::Inline, kTreeSectionsPath, local, filter));
  for (const MediaRootFolderShape& shape : kFolderShapes) {
    const MediaRootDescription::Folder& names = description.*shape.names;
    auto folder = MakeStaticTreeNode(names.title, names.id, shape.folderFlags, description.id);
    // Only the channels row leaves its path empty, so that folder lists the description's
    // "/channels/recentlyViewed" and the others use the path in their row.
    const std::string_view path = shape.childPath.empty() ? description.channelsPath : shape.childPath;
    folder->children.push_back(MakeDynamicTreeNode(
        shape.childFlags, path, shape.server == FolderListingServer::Local ? local : online, filter));
    // Must come before the move below, which leaves `folder` empty.
    table.add(folder->id, folder);
    root->children.push_back(std::move(folder));
  }
  // The table and the caller share one node, so children the caller adds afterwards are also seen
  // through the table.
  table.add(root->id, root);
  return root;
}

void BuildContainerTree(ContainerTable& table, const ServerConnection& local, const ServerConnection& online) {
  // Drops keys of an earlier build, which adding alone would leave in place if the new tree lacks
  // them.
  table.clear();
  auto top = MakeStaticTreeNode("", "0", MappingFlags::Static, "");
  // Remembers each root by kind, so that the legacy keys can be pointed at the same nodes further
  // down.
  std::map<MappingFilterKind, TarnContainerMappingHandle> roots;
  for (const MediaRootDescription& description : kMediaRoots) {
    auto root = BuildMediaRoot(table, description, local, online);
    // A null result means that this medium has no preferences folder, and the root is then left as
    // it is. Otherwise the folder becomes the root's last child.
    if (auto preferences = BuildPreferencesFolder(table, description.kind, root->id)) {
      root->children.push_back(std::move(preferences));
    }
    // Copied before the next line moves `root` away.
    roots[description.kind] = root;
    top->children.push_back(std::move(root));
  }
  table.add("0", std::move(top));

  // "2" and "15" both lead to the Video root, whose id stays the long one rather than the key.
  // at() would throw for a kind without a root, so each kind used in kLegacyRootKeys needs an
  // entry in kMediaRoots.
  for (const auto& [key, kind] : kLegacyRootKeys) table.add(std::string(key), roots.at(kind));
  const auto musicFilter = std::make_shared<const TarnMappingFilter>(MappingFilterKind::Music);
  for (const auto& [key, suffix] : kLegacyMusicSectionKeys) {
    auto sections =
        MakeDynamicTreeNode(MappingFlags::Inline | MappingFlags::ExpandSections, kTreeSectionsPath, local, musicFilter);
    // Set by hand so that ParentMapping leads from these nodes to the top node. They are not among
    // its children, so browsing down from "0" does not show them.
    sections->parentObjectId = "0";
    sections->keySuffix = suffix;
    table.add(std::string(key), std::move(sections));
  }
  // One childless node serves both keys. Its parent id is empty, so ParentMapping returns null for
  // it.
  const TarnContainerMappingHandle emptyFolder = MakeStaticTreeNode("", "", MappingFlags::Static, "");
  for (const std::string_view key : kLegacyEmptyKeys) table.add(std::string(key), emptyFolder);
}

void BuildContainerTree(ContainerTable& table) { BuildContainerTree(table, GetLocalServer(), OnlineServer()); }

TarnContainerMappingHandle FindContainerMapping(const ContainerTable& table, std::string_view objectId) {
  // The map's std::less<> lets find take the string_view directly, without building a std::string
  // for each lookup.
  const auto found = table.nodes().find(objectId);
  return found == table.nodes().end() ? nullptr : found->second;
}

TarnContainerMappingHandle ParentMapping(const ContainerTable& table, const TarnContainerMapping& node) {
  // Ends the way up: a Video folder leads to the Video root, that to "0", and the top node's empty
  // parent id gives null here.
  if (node.parentObjectId.empty()) return nullptr;
  return FindContainerMapping(table, node.parentObjectId);
}
