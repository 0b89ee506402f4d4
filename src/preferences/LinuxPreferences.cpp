#include "preferences/LinuxPreferences.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/files/AppPaths.h"
#include "foundation/files/Files.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/LogContext.h"
#include "foundation/threads/NoDestructor.h"
#include "foundation/xml/Xml.h"
#include "preferences/PreferenceText.h"

namespace {

constexpr mode_t kFilePermissions = 0600;
// Ids a thread keeps read values of; past this it starts afresh.
constexpr std::size_t kMaxReadCopies = 64;

// The stored texts this thread read from one store, valid while the store's
// change count is `generation` and its definition count `definitions`;
// beside each text the typed readings made of it, the default applied.
struct ThreadReadCopies {
  uint64_t storeId = 0;
  uint64_t generation = 0;
  uint64_t definitions = 0;
  std::vector<LinuxPreferences::ReadCopy> entries;
};

thread_local ThreadReadCopies tReadCopies;

std::atomic<uint64_t> gNextStoreId{1};
constexpr const char* kRootElementName = "Preferences";

// The file's document; an empty pointer when the file is missing or empty
// (either way it holds no value). THROWS std::runtime_error when the file
// exists but cannot be read or parsed.
std::shared_ptr<XmlDocument> LoadDocument(const std::string& path) {
  if (!FileExists(path) || GetFileSize(path) == 0) return nullptr;
  return std::make_shared<XmlDocument>(std::filesystem::path(path));
}

std::string ProcessFilePath() {
  return (std::filesystem::path(GetApplicationDataDirectory(true)) / "Preferences.xml").string();
}

std::optional<std::string> ProcessDefaultOverrides() {
  const char* text = std::getenv("TARN_MEDIA_SERVER_DEFAULT_PREFERENCES");
  return text ? std::optional<std::string>(text) : std::nullopt;
}

// The store, made once; a construction that throws leaves it unmade, so the
// next call tries again.
LinuxPreferences& ProcessStore() {
  static std::atomic<LinuxPreferences*> made{nullptr};
  if (LinuxPreferences* store = made.load(std::memory_order_acquire)) return *store;
  const ScopedLogContext emptyContext{LogContextList{}};
  static NoDestructor<LinuxPreferences> store(ProcessFilePath(), ProcessDefaultOverrides());
  made.store(&*store, std::memory_order_release);
  return *store;
}

}  // namespace

Preferences& LinuxPreferences::Get() {
  LinuxPreferences& store = ProcessStore();
  store.initialize();
  // Hand the foundation (the logger first) the real values only once the
  // registry is complete: reading them then never waits on its build.
  static std::atomic<bool> installed{false};
  if (store.isComplete() && !installed.load(std::memory_order_acquire) && !installed.exchange(true)) {
    SetSettingsSource(&store);
  }
  return store;
}

LinuxPreferences::LinuxPreferences(std::string filePath, const std::optional<std::string>& overrideText)
    : Preferences(overrideText), filePath_(std::move(filePath)), storeId_(gNextStoreId.fetch_add(1)) {
  try {
    document_ = LoadDocument(filePath_);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to load preferences at %s\n", filePath_.c_str());
    Log::Printf(LogLevel::Error, "Preferences: cannot load %s (%s); the file is left untouched", filePath_.c_str(),
                e.what());
    throw;
  }
  if (!document_) {
    document_ = std::make_shared<XmlDocument>();
    document_->setRootElement(kRootElementName);
  }
  rootElement_ = document_->getRootElement();
}

LinuxPreferences::~LinuxPreferences() = default;

LinuxPreferences::ReadCopy& LinuxPreferences::readCopy(std::string_view id, ReadCopy& scratch) const {
  ThreadReadCopies& copies = tReadCopies;
  const uint64_t generation = generation_.load(std::memory_order_acquire);
  const uint64_t definitions = definitionCount();
  if (copies.storeId != storeId_ || copies.generation != generation || copies.definitions != definitions) {
    copies.entries.clear();
    copies.storeId = storeId_;
    copies.generation = generation;
    copies.definitions = definitions;
  }
  for (ReadCopy& copy : copies.entries) {
    if (copy.id == id) return copy;
  }

  scratch.id.assign(id);
  uint64_t readAt = 0;
  {
    std::shared_lock lock(documentMutex_);
    if (rootElement_->hasAttribute(scratch.id.c_str())) scratch.text = rootElement_->getAttribute(scratch.id.c_str());
    readAt = generation_.load(std::memory_order_relaxed);
  }
  // Kept only when no change came between the count read above and the
  // read of the document.
  if (readAt != generation) return scratch;
  if (copies.entries.size() >= kMaxReadCopies) copies.entries.clear();
  copies.entries.push_back(std::move(scratch));
  return copies.entries.back();
}

std::optional<std::string> LinuxPreferences::storedText(std::string_view id) const {
  ReadCopy scratch;
  return readCopy(id, scratch).text;
}

template <typename Value, typename Read>
Value LinuxPreferences::typedRead(std::string_view id, std::optional<Value> ReadCopy::*slot, Read read) const {
  ReadCopy scratch;
  ReadCopy& copy = readCopy(id, scratch);
  if (copy.*slot) return *(copy.*slot);
  Value value = read(copy.text);
  // A default read while the registry is still being filled may change.
  if (isComplete()) copy.*slot = value;
  return value;
}

bool LinuxPreferences::getBool(std::string_view id) const {
  return typedRead(id, &ReadCopy::boolValue, [&](const std::optional<std::string>& text) {
    return text ? *text == "1" : definitionDefaultBool(id);
  });
}

std::string LinuxPreferences::getString(std::string_view id) const {
  return typedRead(id, &ReadCopy::stringValue, [&](const std::optional<std::string>& text) {
    return text ? *text : definitionDefaultString(id);
  });
}

int LinuxPreferences::getInt(std::string_view id) const {
  return typedRead(id, &ReadCopy::intValue, [&](const std::optional<std::string>& text) {
    return text ? ReadLeadingInt(*text) : definitionDefaultInt(id);
  });
}

double LinuxPreferences::getDouble(std::string_view id) const {
  return typedRead(id, &ReadCopy::doubleValue, [&](const std::optional<std::string>& text) {
    return text ? ReadLeadingDouble(*text) : definitionDefaultDouble(id);
  });
}

bool LinuxPreferences::readBool(std::string_view id, bool defaultValue) const {
  const std::optional<std::string> text = storedText(id);
  return text ? *text == "1" : defaultValue;
}

std::string LinuxPreferences::readString(std::string_view id, const std::string& defaultValue) const {
  std::optional<std::string> text = storedText(id);
  return text ? std::move(*text) : defaultValue;
}

int32_t LinuxPreferences::readInt(std::string_view id, int32_t defaultValue) const {
  const std::optional<std::string> text = storedText(id);
  return text ? ReadLeadingInt(*text) : defaultValue;
}

double LinuxPreferences::readDouble(std::string_view id, double defaultValue) const {
  const std::optional<std::string> text = storedText(id);
  return text ? ReadLeadingDouble(*text) : defaultValue;
}

bool LinuxPreferences::setString(std::string_view id, std::string_view value) {
  return change(id, std::string(value));
}

bool LinuxPreferences::setBool(std::string_view id, bool value) {
  // Storing false for this switch is ignored on purpose.
  if (id == "DvrIncrementalEpgLoader" && !value) return true;
  return change(id, std::string(value ? "1" : "0"));
}

bool LinuxPreferences::setInt(std::string_view id, int32_t value) { return change(id, std::to_string(value)); }

bool LinuxPreferences::setDouble(std::string_view id, double value) {
  return change(id, FormatPreferenceDouble(value));
}

bool LinuxPreferences::remove(std::string_view id) { return change(id, std::nullopt); }

bool LinuxPreferences::change(std::string_view id, Change value) {
  const std::string name(id);
  bool written = false;
  {
    std::lock_guard changeLock(changeMutex_);
    unwritten_.insert_or_assign(name, std::move(value));
    // The file may have changed since it was last read: start from its
    // current content. A file that cannot be parsed is someone else's
    // unfinished edit and is not written over.
    bool fileUsable = true;
    std::shared_ptr<XmlDocument> current;
    try {
      current = LoadDocument(filePath_);
    } catch (const std::exception& e) {
      Log::Printf(LogLevel::Error, "Preferences: cannot read %s (%s); not writing over it", filePath_.c_str(),
                  e.what());
      fileUsable = false;
    }
    std::string text;
    {
      std::unique_lock documentLock(documentMutex_);
      if (current) {
        document_ = std::move(current);
        rootElement_ = document_->getRootElement();
      }
      // Every change the file does not hold yet, this one included.
      for (const auto& [changedId, changedValue] : unwritten_) apply(changedId, changedValue);
      generation_.fetch_add(1, std::memory_order_release);
      if (fileUsable) text = document_->toString(0);
    }
    // The XML library writes some texts it read without the escapes they
    // need (a "<" in a namespace declaration's address): such a file could
    // not be read again, by this program or the main server, so it is not
    // written.
    if (fileUsable && !XmlDocument::FromString(text)) {
      Log::Printf(LogLevel::Error, "Preferences: %s would not read back once changed; not writing it",
                  filePath_.c_str());
      fileUsable = false;
    }
    written = fileUsable && SafelyWriteFile(filePath_, text.data(), text.size(), kFilePermissions);
    if (written) unwritten_.clear();
  }
  notifyChanged(id);
  return written;
}

void LinuxPreferences::apply(const std::string& id, const Change& value) {
  if (value) {
    rootElement_->setAttribute(id.c_str(), *value);
  } else {
    rootElement_->removeAttribute(id.c_str());
  }
}
