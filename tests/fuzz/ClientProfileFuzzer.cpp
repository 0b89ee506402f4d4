// Feeds arbitrary client-profile files to the reader, as the profile manager
// reads them from disk, and asks each profile read for the answers the
// decisions ask of it. A profile is either refused (logged) or usable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "client_profiles/ClientProfileReader.h"
#include "foundation/logging/Log.h"

namespace {

// A folder of its own, made once per process and removed at its exit.
class FuzzFolder {
 public:
  FuzzFolder() {
    char pattern[] = "/tmp/fuzz_client_profile_XXXXXX";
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

}  // namespace

// The program starts its log writer at start-up; without it the lines each
// input logs would be queued for the life of the process.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Log::GetSingleton().SetSynchronous(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const FuzzFolder folder;
  ClientProfileFile file{folder.path() + "/Fuzz.xml", {}};
  {
    std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (!ClientProfileReader::read(file)) return 0;
  for (const std::shared_ptr<const ClientProfile>& profile : file.profiles) {
    if (!profile) __builtin_trap();
    if (profile->getCapabilities().empty()) __builtin_trap();
    profile->hasVideoDirectPlayProfile("http", "mp4", "h264", "aac", "*");
    profile->hasMusicDirectPlayProfile("http", "mp3", "mp3");
    profile->hasPhotoDirectPlayProfile("jpeg");
    profile->hasSubtitleDirectPlayProfile("http", "srt", "srt");
  }
  return 0;
}
