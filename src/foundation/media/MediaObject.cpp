/*
 * Stores an object's three texts behind one pointer that stays null until a text is set. Readers
 * substitute a shared empty string for a null pointer, while setters go through texts(), which
 * allocates on first use. Copies duplicate the block, so two objects never share texts.
 */
#include "foundation/media/MediaObject.h"

#include <sqlite3.h>

#include "foundation/threads/NoDestructor.h"

MediaObject::MediaObject(std::string name) {
  // An empty name allocates nothing; name() then answers from EmptyText().
  if (!name.empty()) texts().name = std::move(name);
}

MediaObject::~MediaObject() = default;

MediaObject::MediaObject(const MediaObject& other)
    : Serializable(other),
      texts_(other.texts_ ? std::make_unique<Texts>(*other.texts_) : nullptr),
      longValue_(other.longValue_),
      intValue_(other.intValue_) {}

MediaObject& MediaObject::operator=(const MediaObject& other) {
  if (this == &other) return *this;
  Serializable::operator=(other);
  texts_ = other.texts_ ? std::make_unique<Texts>(*other.texts_) : nullptr;
  longValue_ = other.longValue_;
  intValue_ = other.intValue_;
  return *this;
}

// The accessors hand this string out by reference, so it is never destroyed.
const std::string& MediaObject::EmptyText() {
  static NoDestructor<std::string> empty;
  return *empty;
}

MediaObject::Texts& MediaObject::texts() {
  if (!texts_) texts_ = std::make_unique<Texts>();
  return *texts_;
}

std::string MediaObject::ElementName() const { return "MediaObject"; }

std::shared_ptr<MediaObject> MediaObject::createFromRow(sqlite3_stmt* statement) const {
  const unsigned char* text = sqlite3_column_text(statement, 0);
  if (text == nullptr) return std::make_shared<MediaObject>(std::string());
  // Asked after the text so that the length is that of the UTF-8 form.
  const int length = sqlite3_column_bytes(statement, 0);
  // The explicit length keeps any NUL bytes inside the column, where building from the pointer
  // alone would stop at the first.
  return std::make_shared<MediaObject>(std::string(reinterpret_cast<const char*>(text), size_t(length)));
}

const std::string& MediaObject::id() const { return texts_ ? texts_->id : EmptyText(); }

const std::string& MediaObject::auxText() const { return texts_ ? texts_->auxText : EmptyText(); }
