// A named record that the element writer can write. Base of the main-server
// objects (through TarnObject) and of the preference definitions, so it knows
// nothing of either.
//
// Threading: no lock; shared objects are changed only while no other thread
// can see them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/text/Serializable.h"

// SQLite's prepared statement, used only through a pointer here.
struct sqlite3_stmt;

class MediaObject : public Serializable {
 public:
  // An object named `name`, with an empty id and second text.
  explicit MediaObject(std::string name);
  ~MediaObject() override;

  // "MediaObject".
  std::string ElementName() const override;

  // A new object named by the text of column 0 of the row `statement` stands
  // on ("" when that column is NULL). REQUIRES: the statement is positioned on
  // a row (its last step answered SQLITE_ROW).
  virtual std::shared_ptr<MediaObject> createFromRow(sqlite3_stmt* statement) const;

  // The object's id ("" unless a derived class stores one).
  virtual const std::string& id() const;
  // The second text field ("" unless a derived class stores one).
  virtual const std::string& auxText() const;

  const std::string& name() const { return texts_ ? texts_->name : EmptyText(); }
  int64_t longValue() const { return longValue_; }
  int32_t intValue() const { return intValue_; }

 protected:
  MediaObject(const MediaObject& other);
  MediaObject& operator=(const MediaObject& other);

  void setObjectId(std::string id) { texts().id = std::move(id); }
  void setAuxText(std::string text) { texts().auxText = std::move(text); }

 private:
  // The three texts, made when one is set: the main-server objects, of which
  // a listing makes thousands, leave them all empty and so carry one pointer
  // instead of three strings (which keeps most of them small enough for the
  // allocator's fastest path).
  struct Texts {
    std::string id;
    std::string auxText;
    std::string name;
  };
  static const std::string& EmptyText();
  Texts& texts();

  std::unique_ptr<Texts> texts_;
  // Two numbers no operation of this system reads; they keep these values.
  int64_t longValue_ = -1;
  int32_t intValue_ = 0;
};
