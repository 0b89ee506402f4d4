// Feeds arbitrary Search criteria texts to the criteria lookup. Only the few
// short accepted texts may make a tree, and a tree must answer for any
// object, the same way each time it is made.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "dlna_server/SearchCriteriaTexts.h"

namespace {

// The longest accepted text is 70 bytes.
constexpr std::size_t kLongestAcceptedCriteria = 70;

PLT_MediaObjectReference FuzzObject(const char* objectClass, const char* referenceId) {
  auto object = std::make_shared<PLT_MediaItem>();
  object->m_ObjectClass.type = objectClass;
  object->m_ReferenceID = referenceId;
  return object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view criteria(reinterpret_cast<const char*>(data), size);
  const DlnaSearchCriteriaPtr tree = MakeSearchCriteria(criteria);
  if (!tree) return 0;
  if (size > kLongestAcceptedCriteria) __builtin_trap();

  static const PLT_MediaObjectReference objects[] = {
      FuzzObject("object.item.videoItem.movie", ""),
      FuzzObject("object.item.audioItem.musicTrack", "1"),
      FuzzObject("object.container.album.musicAlbum", ""),
      FuzzObject("", ""),
      PLT_MediaObjectReference(),
  };
  const DlnaSearchCriteriaPtr again = MakeSearchCriteria(criteria);
  if (!again || again == tree) __builtin_trap();
  for (const PLT_MediaObjectReference& object : objects) {
    if (tree->match(object) != again->match(object)) __builtin_trap();
  }
  return 0;
}
