/*
 * Checks a media object's starting values and how a prototype creates a new object from a database
 * row. Row supplies a live SQLite statement already standing on its result, so createFromRow can
 * read columns without stepping it.
 */
#include "foundation/media/MediaObject.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

namespace {

// An in-memory database with one prepared statement over a literal row.
class Row {
 public:
  // Steps once, so the statement stands on its first row. The select must therefore return one.
  explicit Row(const char* select) {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_prepare_v2(db_, select, -1, &statement_, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(statement_), SQLITE_ROW);
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has
  // unfinalized statements.
  ~Row() {
    sqlite3_finalize(statement_);
    sqlite3_close(db_);
  }
  // A copy would finalize and close the same handles a second time.
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  sqlite3_stmt* statement() const { return statement_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

TEST(MediaObjectTest, StartsNamedWithEmptyTextsAndInitialNumbers) {
  const MediaObject object("name");
  EXPECT_EQ(object.name(), "name");
  EXPECT_EQ(object.id(), "");
  EXPECT_EQ(object.auxText(), "");
  EXPECT_EQ(object.longValue(), -1);
  EXPECT_EQ(object.intValue(), 0);
  EXPECT_EQ(object.ElementName(), "MediaObject");
  EXPECT_FALSE(object.elementFlag());
}

TEST(MediaObjectTest, CreateFromRowNamesTheObjectByColumnZero) {
  const MediaObject prototype("prototype");
  struct Case {
    const char* select;
    // A std::string, because one expected name holds a zero byte that would cut a C string short.
    std::string expected;
  };
  const Case cases[] = {
      {"SELECT 'Living Room', 'other'", "Living Room"},
      {"SELECT 42", "42"},
      {"SELECT NULL", ""},
      {"SELECT 'a' || char(0) || 'b'", std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    const Row row(c.select);
    const std::shared_ptr<MediaObject> made = prototype.createFromRow(row.statement());
    // Stops the test on null, since the next lines dereference the pointer.
    ASSERT_NE(made, nullptr) << c.select;
    EXPECT_EQ(made->name(), c.expected) << c.select;
    EXPECT_EQ(made->id(), "") << c.select;
    EXPECT_EQ(made->ElementName(), "MediaObject") << c.select;
  }
}

}  // namespace
