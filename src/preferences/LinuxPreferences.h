// The preferences store: "Preferences.xml" in the data folder, one attribute
// of the root element "Preferences" per stored id. Values are held in memory
// and every change is written back to the file.
//
// The file is shared with the other programs of the suite. Each change
// therefore re-reads the file first and applies only the changed attribute,
// so values another program stored since are kept. A file that exists but
// cannot be parsed is never overwritten.
//
// Threading: reads and writes may come from any thread. Changes are
// serialised by one mutex held through re-reading, changing and writing the
// file; reads only share the document's lock, which is never held across
// file I/O or logging. The change event is fired after both are released, so
// subscribers may read and write preferences.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "preferences/Preferences.h"

class XmlDocument;
class XmlNode;

class LinuxPreferences final : public Preferences {
 public:
  // The process-wide preferences, created on first use (store loaded, the
  // environment default overrides read) and never destroyed; the registry is
  // complete when it returns, except for calls made by the thread that is
  // building it. Once complete it is also installed as the foundation's
  // SettingsSource. THROWS what loading an unreadable existing file raises;
  // the next call tries again.
  static Preferences& Get();

  // A store of the file `filePath` with the default overrides `overrideText`
  // (a query string of id=value pairs, or none), for tests and tools; its
  // registry is filled by initialize(). A missing or empty file gives an
  // empty store and is created by the first change. THROWS std::runtime_error
  // when the file exists but cannot be read or parsed (after printing
  // "Failed to load preferences at <path>" to the standard error stream).
  LinuxPreferences(std::string filePath, const std::optional<std::string>& overrideText);
  ~LinuxPreferences() override;

  // The typed reads of Preferences, answered from this thread's copy of
  // what it read before while the store and the registry are unchanged.
  bool getBool(std::string_view id) const override;
  std::string getString(std::string_view id) const override;
  int getInt(std::string_view id) const override;
  double getDouble(std::string_view id) const override;

  // True only when the stored text is exactly "1".
  bool readBool(std::string_view id, bool defaultValue) const override;
  std::string readString(std::string_view id, const std::string& defaultValue) const override;
  // atoi's reading, clamped to the 32-bit range.
  int32_t readInt(std::string_view id, int32_t defaultValue) const override;
  // atof's reading.
  double readDouble(std::string_view id, double defaultValue) const override;

  // Each stores the value's text form ("1"/"0", decimal, "%.*g" with
  // precision 17, the text), writes the file with permissions 0600 and fires
  // "tarn.event.preferences.modified". False when the file could not be
  // written; the value is kept in memory and the change announced anyway.
  // Storing false for DvrIncrementalEpgLoader is ignored (true, no event).
  bool setString(std::string_view id, std::string_view value) override;
  bool setBool(std::string_view id, bool value) override;
  bool setInt(std::string_view id, int32_t value) override;
  bool setDouble(std::string_view id, double value) override;
  // Removes the attribute (absent is no error), writes and announces as above.
  bool remove(std::string_view id) override;

  const std::string& filePath() const { return filePath_; }

  // What one thread read of one id: the stored text and the typed readings
  // made of it (the default applied), each once first asked for.
  struct ReadCopy {
    std::string id;
    std::optional<std::string> text;
    std::optional<bool> boolValue;
    std::optional<std::string> stringValue;
    std::optional<int> intValue;
    std::optional<double> doubleValue;
  };

 private:
  // A stored value, or none to remove it.
  using Change = std::optional<std::string>;

  // Sets (or removes) the attribute `id` on the file's current content plus
  // the changes it does not hold yet, writes the file, then fires the change
  // event. True when written.
  bool change(std::string_view id, Change value);
  // REQUIRES: documentMutex_ held exclusively.
  void apply(const std::string& id, const Change& value);
  std::optional<std::string> storedText(std::string_view id) const;
  // This thread's copy for `id`, read from the document when it has none;
  // `scratch` when the store changed during that read (not to be kept).
  ReadCopy& readCopy(std::string_view id, ReadCopy& scratch) const;
  template <typename Value, typename Read>
  Value typedRead(std::string_view id, std::optional<Value> ReadCopy::*slot, Read read) const;

  const std::string filePath_;
  // Serialises changes from re-reading the file to writing it. File work and
  // its log lines happen under this lock only, never under documentMutex_,
  // so a reader (the logger among them) never waits on file I/O or logging.
  std::mutex changeMutex_;
  // Changes made in memory that the file does not hold yet (the last write
  // failed or was refused); applied again on top of every re-read. Guarded
  // by changeMutex_.
  std::map<std::string, Change, std::less<>> unwritten_;
  // Guards the document: reads share it, a change swaps or edits it briefly.
  mutable std::shared_mutex documentMutex_;
  std::shared_ptr<XmlDocument> document_;  // guarded by documentMutex_
  std::shared_ptr<XmlNode> rootElement_;   // guarded by documentMutex_; the root of document_
  // Counts the changes of the document; raised under documentMutex_ held
  // exclusively. Each thread keeps the stored texts it has read together
  // with the count they were read at, so reads of an unchanged store take
  // no lock (decisions on many threads read the same few ids).
  std::atomic<uint64_t> generation_{0};
  // Tells this store's entries in those per-thread copies from another's.
  const uint64_t storeId_;
};
