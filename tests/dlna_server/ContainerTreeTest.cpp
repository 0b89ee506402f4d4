/*
 * Compares the container tree made by BuildContainerTree with a written-out copy of its ids,
 * titles, flags and order. Nodes with an id are compared by that id, and dynamic nodes without one
 * are first turned into a short text. Expected nodes are generated from a table of the three media
 * roots, then looked up by key in a freshly built table. Further tests walk the tree from "0" to
 * show that the table and the reachable nodes agree, and check legacy keys, exact lookup and
 * rebuilding. The last test builds from the process-wide server records instead of the two test
 * servers.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dlna_server/ContainerTree.h"
#include "dlna_server/OnlineServer.h"
#include "dlna_server/TarnMappingFilter.h"
#include "server_client/ServerConnection.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

// The two records differ in identifier, URL and token, so a node given the wrong server shows up
// whichever of them a test compares.
const ServerConnection kTreeLocal = ServerRecord("local-machine", "http://127.0.0.1:32400/", "local-token");
const ServerConnection kTreeOnline = ServerRecord("online-machine", "https://online.example/", "online-token");

constexpr const char* kVideoRootId = "94467912-bd40-4d2f-ad25-7b8423f7b05a";
constexpr const char* kMusicRootId = "abe6121c-1731-4683-815c-89e1dcd2bf11";
constexpr const char* kPhotosRootId = "b0184133-f840-4a4f-a583-45f99645edcd";
// Shared and remote folders both list this path. Their dynamic children are told apart by flags
// alone, 0x240 and 0x280.
constexpr const char* kResourcesListing = "/api/resources?includeHttps=1&filterByPublic=1";

// A child as the tree tests name it: a node with an id by its id, an unnamed
// (dynamic) node by "<flags> <path> <server> <filter kind>[ +<suffix>]".
std::string DescribeTreeNode(const TarnContainerMapping& node) {
  if (!node.id.empty()) return node.id;
  // Goes by machine identifier. A server that is neither of the two becomes "?", so the comparison
  // fails with readable text.
  const std::string server = node.server.machineIdentifier == kTreeLocal.machineIdentifier    ? "local"
                             : node.server.machineIdentifier == kTreeOnline.machineIdentifier ? "online"
                                                                                              : "?";
  // The video root's section listing, for example, reads "0x2 /library/sections local 1". A node
  // without a filter ends in -1.
  std::string text = fmt::format("{:#x} {} {} {}", node.flags, node.tarnPath, server,
                                 node.filter ? static_cast<int>(node.filter->kind()) : -1);
  if (!node.keySuffix.empty()) text += " +" + node.keySuffix;
  return text;
}

// Keeps the order of the children, so a test that compares the result also checks the order in
// which a renderer sees them.
std::vector<std::string> DescribeChildren(const TarnContainerMapping& node) {
  std::vector<std::string> children;
  for (const auto& child : node.children) children.push_back(DescribeTreeNode(*child));
  return children;
}

// `key` is what the node is looked up by and `id` is what it must carry. They differ for the
// legacy keys, where "2" finds the node whose id is the video root's.
struct ExpectedTreeNode {
  std::string key;
  std::string id;
  std::string title;
  uint32_t flags;
  std::string parentId;
  std::vector<std::string> children;
};

// The names of one media root and its folders: channels, shared, remote,
// queue, recommendations (title and id each), and its preferences folder id.
struct ExpectedMediaRoot {
  // The filter kind expected on the dynamic nodes below this root, which is the last number in
  // their description.
  int kind;
  std::string title;
  std::string id;
  // The position matters: entry i goes with entry i of folderContents and folderFlags in
  // ExpectedTreeNodes.
  std::string folders[5][2];
  // Empty when the root has no preferences folder, as for Photos.
  std::string preferencesId;
};

const ExpectedMediaRoot kExpectedRoots[] = {
    {1,
     "Video",
     kVideoRootId,
     {{"Video Channels", "91394f20-aec1-4cf8-80f2-803b5119f3df"},
      {"Shared Video", "99be9211-6884-4436-ab37-83a8ac5bae6c"},
      {"Remote Video", "9285c074-2f83-4ca8-b581-09452beaa609"},
      {"Watch Later", "98c665b0-a78a-45c5-b62e-a3ff7469de0a"},
      {"Recommended", "E5E57F94-D24E-4ECF-88B5-FCCF165F21D5"}},
     "f0ab4250-3f5c-49a6-a9eb-c4ca01b9faec"},
    {2,
     "Music",
     kMusicRootId,
     {{"Music Channels", "aca21a34-d277-4d9d-9602-687d89765172"},
      {"Shared Music", "aa85ef5c-5bb9-4a40-ad08-5b7ca04ab766"},
      {"Remote Music", "ae282b40-95c2-4125-878b-f702efd484e5"},
      {"Music Queue", "ac85fabf-dbf8-4d36-a3d2-1ff357402804"},
      {"Music Recommendations", "972F29C1-51E3-4968-9501-D4535C176704"}},
     "d3611e72-8a03-424c-90fd-7dea335ecf7d"},
    {3,
     "Photos",
     kPhotosRootId,
     {{"Photo Channels", "b1701ca5-0ae1-4211-87fe-2641c05e22e5"},
      {"Shared Photos", "bf499119-5303-4088-9138-53dd73a6a7b0"},
      {"Remote Photos", "ba787e53-a572-46ac-ab7f-575b98bd31c2"},
      {"Photo Queue", "bb3513cb-b204-48e9-8624-7776f6ef9ff2"},
      {"Photo Recommendations", "E59388F0-FD45-4C09-B990-7BBC99E96B23"}},
     ""},
};

// Every node of the tree above the preference folders, by key: the root, the
// media roots with their folders, and the legacy keys.
std::vector<ExpectedTreeNode> ExpectedTreeNodes() {
  // The top node lists the three media roots in this order. Its own parent id is empty.
  std::vector<ExpectedTreeNode> nodes = {{"0", "0", "", 0x1, "", {kVideoRootId, kMusicRootId, kPhotosRootId}}};
  // The one dynamic child of each folder: flags, path, server.
  const std::string folderContents[5][3] = {
      {"0x2", "/channels/recentlyViewed", "local"},
      {"0x240", kResourcesListing, "online"},
      {"0x280", kResourcesListing, "online"},
      {"0x2", "/tms/playlists/queue/all", "online"},
      {"0x2", "/tms/playlists/recommendations/all", "online"},
  };
  // Only the channels folder has plain 0x1, the other four also carry 0x100.
  const uint32_t folderFlags[5] = {0x1, 0x101, 0x101, 0x101, 0x101};
  // Keeps each finished root by kind, so that the legacy keys below can repeat it.
  std::map<int, ExpectedTreeNode> roots;
  for (const ExpectedMediaRoot& root : kExpectedRoots) {
    ExpectedTreeNode rootNode{root.id, root.id, root.title, 0x1, "0", {}};
    // Children are added in the order the tree must show: the section listing, the five folders,
    // then the preferences folder if there is one. Video and Music thus have seven children and
    // Photos six.
    rootNode.children.push_back(fmt::format("0x2 /library/sections local {}", root.kind));
    for (int folder = 0; folder < 5; ++folder) {
      const std::string& id = root.folders[folder][1];
      rootNode.children.push_back(id);
      const auto& [flags, path, server] = folderContents[folder];
      nodes.push_back({id,
                       id,
                       root.folders[folder][0],
                       folderFlags[folder],
                       root.id,
                       {fmt::format("{} {} {} {}", flags, path, server, root.kind)}});
    }
    if (!root.preferencesId.empty()) rootNode.children.push_back(root.preferencesId);
    // Stored only now, when the list of children is complete, because both the vector and the map
    // take copies.
    nodes.push_back(rootNode);
    roots[root.kind] = rootNode;
  }
  // Legacy keys: old ids that name a media root (which keeps its own id).
  const std::pair<const char*, int> legacyRoots[] = {{"2", 1}, {"15", 1}, {"1", 2}, {"3", 3}, {"16", 3}};
  for (const auto& [key, kind] : legacyRoots) {
    // Copies the whole root and replaces just the key, so the expected id, parent and children
    // remain those of the root.
    nodes.push_back(roots.at(kind));
    nodes.back().key = key;
  }
  // These two keys lead to an empty container with no id, title, parent or children.
  for (const char* key : {"13", "F"}) nodes.push_back({key, "", "", 0x1, "", {}});
  return nodes;
}

class ContainerTreeTest : public ::testing::Test {
 protected:
  // Every test gets its own newly built table, so one that alters it, such as the rebuilding test,
  // does not affect the others.
  void SetUp() override { BuildContainerTree(table_, kTreeLocal, kTreeOnline); }

  TarnContainerMappingHandle Find(const std::string& key) const { return FindContainerMapping(table_, key); }

  ContainerTable table_;
};

// Fixed nodes only group others: they have neither a filter nor a path, and what they list comes
// from their children.
TEST_F(ContainerTreeTest, EveryFixedNodeHasItsIdTitleFlagsParentAndChildren) {
  for (const ExpectedTreeNode& node : ExpectedTreeNodes()) {
    SCOPED_TRACE("key " + node.key);
    const TarnContainerMappingHandle found = Find(node.key);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, node.id);
    EXPECT_EQ(found->title, node.title);
    EXPECT_EQ(found->flags, node.flags);
    EXPECT_EQ(found->parentObjectId, node.parentId);
    EXPECT_EQ(DescribeChildren(*found), node.children);
    EXPECT_EQ(found->filter, nullptr);
    EXPECT_TRUE(found->tarnPath.empty());
  }
}

TEST_F(ContainerTreeTest, LegacyKeysReachTheMediaRootsAndTheMusicSectionListings) {
  // The same nodes, so that what is listed under them carries the root's id.
  EXPECT_EQ(Find("2"), Find(kVideoRootId));
  // Handles compare by pointer, so this demands the same node and not merely an equal one.
  EXPECT_EQ(Find("15"), Find(kVideoRootId));
  EXPECT_EQ(Find("1"), Find(kMusicRootId));
  EXPECT_EQ(Find("3"), Find(kPhotosRootId));
  EXPECT_EQ(Find("16"), Find(kPhotosRootId));
  EXPECT_EQ(Find("13"), Find("F"));

  const std::pair<const char*, const char*> musicSections[] = {
      {"4", "allLeaves"}, {"5", "genre"}, {"6", "all"}, {"7", "albums"}};
  // For key "5" the expected text is "0x6 /library/sections local 2 +genre". These nodes name "0"
  // as their parent although "0" does not list them, so they can be reached by key only.
  for (const auto& [key, suffix] : musicSections) {
    SCOPED_TRACE(key);
    const TarnContainerMappingHandle node = Find(key);
    ASSERT_TRUE(node);
    EXPECT_EQ(DescribeTreeNode(*node), fmt::format("0x6 /library/sections local 2 +{}", suffix));
    EXPECT_EQ(node->parentObjectId, "0");
    EXPECT_TRUE(node->title.empty());
    EXPECT_TRUE(node->children.empty());
  }
}

TEST_F(ContainerTreeTest, DynamicNodesCarryCopiesOfTheirServers) {
  const TarnContainerMappingHandle shared = Find("99be9211-6884-4436-ab37-83a8ac5bae6c")->children.at(0);
  EXPECT_EQ(shared->server.url, kTreeOnline.url);
  EXPECT_EQ(shared->server.accessToken, kTreeOnline.accessToken);
  const TarnContainerMappingHandle sections = Find(kVideoRootId)->children.at(0);
  EXPECT_EQ(sections->server.url, kTreeLocal.url);
  EXPECT_EQ(sections->server.accessToken, kTreeLocal.accessToken);
  EXPECT_TRUE(sections->parentServer.machineIdentifier.empty());
  EXPECT_EQ(sections->part, 0);
}

// Every node a renderer can reach from "0" that has an id is stored under
// that id, and nothing else is: no two nodes share an id, set actions and
// unnamed nodes stay out, and each stored node's parent id leads to the node
// that lists it.
TEST_F(ContainerTreeTest, TableHoldsExactlyTheReachableNamedNodesBesidesLegacyKeys) {
  std::set<std::string> reached;
  std::vector<TarnContainerMappingHandle> pending = {Find("0")};
  while (!pending.empty()) {
    const TarnContainerMappingHandle node = pending.back();
    pending.pop_back();
    for (const TarnContainerMappingHandle& child : node->children) {
      pending.push_back(child);
      // The child was queued before this check, so nodes below an unnamed one are still visited.
      // Only the table checks are skipped for it.
      if (child->id.empty() || child->hasFlag(MappingFlags::PreferenceSet)) continue;
      SCOPED_TRACE(child->id);
      EXPECT_EQ(Find(child->id), child);
      EXPECT_EQ(ParentMapping(table_, *child), node);
      // insert() reports false for an id seen before, which catches two nodes sharing one.
      EXPECT_TRUE(reached.insert(child->id).second);
    }
  }
  // The walk starts at "0" and so never meets it as a child. The eleven legacy keys are added by
  // hand because the walk collects ids, and none of them is the id of a child.
  reached.insert("0");
  for (const char* legacy : {"1", "2", "3", "4", "5", "6", "7", "13", "15", "16", "F"}) reached.insert(legacy);
  std::set<std::string> keys;
  for (const auto& [key, node] : table_.nodes()) keys.insert(key);
  // Comparing whole sets catches both a reachable node missing from the table and a stored key
  // that nothing leads to.
  EXPECT_EQ(keys, reached);
}

TEST_F(ContainerTreeTest, LookupsAreExactAndParentlessNodesHaveNoParent) {
  // The same id as on the next line but in lower case, so ids must not be normalised before a
  // lookup.
  EXPECT_FALSE(Find("e5e57f94-d24e-4ecf-88b5-fccf165f21d5"));
  EXPECT_TRUE(Find("E5E57F94-D24E-4ECF-88B5-FCCF165F21D5"));
  EXPECT_FALSE(Find(""));
  EXPECT_FALSE(Find("8"));
  EXPECT_FALSE(ParentMapping(table_, *Find("0")));
  EXPECT_FALSE(ParentMapping(table_, *Find("13")));
  // A parent id that is set but unknown gives an empty handle, just like an empty parent id.
  TarnContainerMapping orphan;
  orphan.parentObjectId = "no-such-id";
  EXPECT_FALSE(ParentMapping(table_, orphan));
}

// Building into a table already in use must drop its old entries, not merge with them.
TEST_F(ContainerTreeTest, RebuildingReplacesTheTable) {
  table_.add("stale", std::make_shared<TarnContainerMapping>());
  BuildContainerTree(table_, kTreeLocal, kTreeOnline);
  EXPECT_FALSE(Find("stale"));
  EXPECT_TRUE(Find("0"));
}

TEST(ProcessContainerTreeTest, ListsFromTheProcessLocalAndOnlineRecords) {
  const TempEnvironment environment;
  TestSettings::Install({{"ProcessedMachineIdentifier", "3f2a9c0d4e5b6a7c8d9e0f1a2b3c4d5e6f7a8b9c"}});
  // Set before the tree is built, because the nodes hold copies of their server and would not
  // follow a later change.
  SetOnlineServer(kTreeOnline);
  ContainerTable table;
  BuildContainerTree(table);
  const TarnContainerMappingHandle video = FindContainerMapping(table, kVideoRootId);
  ASSERT_TRUE(video);
  // The local record is built once per process, from whatever settings the
  // first caller had.
  EXPECT_EQ(video->children.at(0)->server.machineIdentifier, GetLocalServer().machineIdentifier);
  EXPECT_EQ(video->children.at(0)->server.url, "http://127.0.0.1:32400/");
  // Child 0 is the section listing, 1 the channels folder and 2 the shared folder, whose one child
  // lists from the online server.
  EXPECT_EQ(video->children.at(2)->children.at(0)->server.url, kTreeOnline.url);
  // Both calls must return a reference to one and the same record, not a new copy each time.
  EXPECT_EQ(&OnlineServer(), &OnlineServer());
  // The online record belongs to the whole process, so it is emptied again for the tests that run
  // later.
  SetOnlineServer({});
}

}  // namespace
