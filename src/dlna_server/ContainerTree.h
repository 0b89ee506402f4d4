// The fixed container tree: the folders a renderer sees from object id "0"
// down to the main server's own listings, with fixed ids and titles, built
// once at start into a table keyed by object id.
//
// Threading: the table is filled once by BuildContainerTree before the UPnP
// engine starts and only read afterwards, by any number of threads at once,
// without a lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "dlna_server/TarnContainerMapping.h"
#include "dlna_server/TarnMappingFilter.h"

struct ServerConnection;

// Tree nodes by object id. Several keys may lead to one node, and a node's id
// need not be its key (the legacy keys).
class ContainerTable {
 public:
  using Map = std::map<std::string, TarnContainerMappingHandle, std::less<>>;

  // The process's table, empty until the program's entry builds it.
  static ContainerTable& GetSingleton();

  // Stores `node` under `key`, replacing what the key held.
  void add(std::string key, TarnContainerMappingHandle node);
  void clear() { nodes_.clear(); }
  const Map& nodes() const { return nodes_; }

 private:
  Map nodes_;
};

// The names of one media root and of its five folders.
struct MediaRootDescription {
  struct Folder {
    std::string_view title;
    std::string_view id;
  };

  MappingFilterKind kind;
  std::string_view title;
  std::string_view id;
  Folder channels;
  // Main-server path listed in the channels folder.
  std::string_view channelsPath;
  Folder shared;
  Folder remote;
  Folder queue;
  Folder recommendations;
};

// The static root node of one medium, with parent id "0", listing in order:
// the local server's library sections of the medium (inline), then the
// channels, shared, remote, queue and recommendations folders. The last four
// need the online token and list from `online`. Every dynamic node carries a
// filter of the root's kind. Registers the root and its five folders in
// `table` under their ids. The node is returned unshared, so that the caller
// may still add children.
std::shared_ptr<TarnContainerMapping> BuildMediaRoot(ContainerTable& table, const MediaRootDescription& description,
                                                     const ServerConnection& local, const ServerConnection& online);

// Replaces the contents of `table` with the fixed tree: the root "0" listing
// the Video, Music and Photos roots, the preferences folders of Video and
// Music, and the legacy keys. Dynamic nodes list from copies of `local` and
// `online`.
void BuildContainerTree(ContainerTable& table, const ServerConnection& local, const ServerConnection& online);
// The same with the process's records: GetLocalServer() and OnlineServer().
// REQUIRES: SetOnlineServer has been called.
void BuildContainerTree(ContainerTable& table);

// The node stored under exactly `objectId` (case-sensitive), or empty.
TarnContainerMappingHandle FindContainerMapping(const ContainerTable& table, std::string_view objectId);

// The node stored under `node`'s parentObjectId, or empty when that is empty
// or not a key.
TarnContainerMappingHandle ParentMapping(const ContainerTable& table, const TarnContainerMapping& node);
