// Which elements of a main-server listing belong under a node of the
// container tree.
//
// Threading: filters are immutable once made and may be shared by any number
// of threads.
#pragma once

#include <cstdint>
#include <string>

#include "server_client/ServerConnection.h"

class TarnItem;

// The media a filter keeps.
enum class MappingFilterKind : int32_t {
  Any = 0,
  Video = 1,
  Music = 2,
  Photos = 3,
};

class TarnMappingFilter {
 public:
  explicit TarnMappingFilter(MappingFilterKind kind) : kind_(kind) {}
  virtual ~TarnMappingFilter() = default;
  TarnMappingFilter(const TarnMappingFilter&) = delete;
  TarnMappingFilter& operator=(const TarnMappingFilter&) = delete;

  MappingFilterKind kind() const { return kind_; }

  // Any keeps every element. Otherwise an element is kept by its item type:
  // Video keeps movies, episodes, clips, other videos, genres, shows, seasons
  // and movie folders; Music keeps tracks, genres, artists and albums; Photos
  // keeps photos, genres and photo albums. A plugin directory is kept when its
  // key URL, ignoring ASCII case, begins with "/video", "/music" or "/photos"
  // respectively. A kind outside these keeps nothing.
  virtual bool match(const TarnItem& element) const;

 private:
  const MappingFilterKind kind_;
};

// Keeps only the one element that a stored object id stands for: the element
// on `server` (compared by machine identifier only) whose key URL is `path`,
// both compared byte for byte.
class AddressMatchingFilter final : public TarnMappingFilter {
 public:
  AddressMatchingFilter(ServerConnection server, std::string path);

  // The element's server is the one its own "host", "port" and
  // "machineIdentifier" attributes name, else the server of the client it
  // was read through (none when it has no client).
  bool match(const TarnItem& element) const override;

 private:
  const ServerConnection server_;
  const std::string path_;
};
