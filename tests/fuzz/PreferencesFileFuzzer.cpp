// Feeds arbitrary "Preferences.xml" files to the preferences store. A file
// that loads must keep every value it held through a change made by this
// process, and the written file must load again with the change; a file that
// does not load is refused with an exception and never overwritten, and so is
// a change the XML library would write unreadably.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "foundation/logging/Log.h"
#include "foundation/xml/Xml.h"
#include "preferences/LinuxPreferences.h"

namespace {

// A folder of its own, made once per process and removed at its exit.
class FuzzFolder {
 public:
  FuzzFolder() {
    char pattern[] = "/tmp/fuzz_preferences_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) __builtin_trap();
    path_ = pattern;
  }
  ~FuzzFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

constexpr const char* kChange = "a<b&\"c\"";

// Whether the file `text`, with the change made to its root, reads back
// once the XML library has written it.
bool ChangedFileReadsBack(const std::string& text) {
  XmlDocument document(text);
  document.getRootElement()->setAttribute("FuzzChange", kChange);
  return XmlDocument::FromString(document.toString(0)) != nullptr;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The program starts its log writer at start-up; without it the lines each
// input logs would be queued for the life of the process.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Log::GetSingleton().SetSynchronous(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const FuzzFolder folder;
  const std::string path = folder.path() + "/Preferences.xml";
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << input;
  }
  std::optional<LinuxPreferences> store;
  try {
    store.emplace(path, std::nullopt);
  } catch (const std::runtime_error&) {
    if (ReadFile(path) != input) __builtin_trap();
    return 0;
  }
  const std::string friendlyName = store->readString("FriendlyName", "(none)");
  const std::string machine = store->readString("MachineIdentifier", "(none)");
  store->readInt("ManualPortMappingPort", 0);
  store->readDouble("TranscoderQuality", 0);
  store->readBool("DlnaEnabled", false);
  if (!store->setString("FuzzChange", kChange)) {
    // Refused only when the XML library would write the changed file so that
    // it does not read back; the file is then left as it was.
    if (ChangedFileReadsBack(input) || ReadFile(path) != input) __builtin_trap();
    return 0;
  }
  if (store->readString("FriendlyName", "(none)") != friendlyName) __builtin_trap();

  LinuxPreferences again(path, std::nullopt);
  if (again.readString("FuzzChange", "") != kChange) __builtin_trap();
  if (again.readString("FriendlyName", "(none)") != friendlyName) __builtin_trap();
  if (again.readString("MachineIdentifier", "(none)") != machine) __builtin_trap();
  return 0;
}
