#include "foundation/media/MediaObject.h"

#include <sqlite3.h>

MediaObject::MediaObject(std::string name) : name_(std::move(name)) {}

MediaObject::~MediaObject() = default;

std::string MediaObject::ElementName() const { return "MediaObject"; }

std::shared_ptr<MediaObject> MediaObject::createFromRow(sqlite3_stmt* statement) const {
  const unsigned char* text = sqlite3_column_text(statement, 0);
  if (text == nullptr) return std::make_shared<MediaObject>(std::string());
  // Asked after the text so that the length is that of the UTF-8 form.
  const int length = sqlite3_column_bytes(statement, 0);
  return std::make_shared<MediaObject>(std::string(reinterpret_cast<const char*>(text), size_t(length)));
}

const std::string& MediaObject::id() const { return id_; }

const std::string& MediaObject::auxText() const { return auxText_; }
