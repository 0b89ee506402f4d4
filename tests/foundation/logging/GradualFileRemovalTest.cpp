#include "foundation/logging/GradualFileRemoval.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/files/Files.h"
#include "support/TempEnvironment.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

void WriteFileOfSize(const std::string& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  const std::string block(64 * 1024, 'r');
  for (uint64_t written = 0; written < size; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - written)));
  }
}

// The length of the removed file `path` as this process still holds it open,
// or nullopt when no descriptor of the process refers to it.
std::optional<uint64_t> HeldLength(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (error || target.string() != path + " (deleted)") continue;
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) != 0) continue;
    return static_cast<uint64_t>(status.st_size);
  }
  return std::nullopt;
}

// The name goes at once; the storage goes back step by step from the end,
// as far as each step says, and nothing of the file stays open afterwards.
TEST(GradualFileRemovalTest, NameGoesAtOnceAndStorageStepByStep) {
  const TempEnvironment env;
  const std::string path = env.path("old.log");
  const uint64_t size = 3 * kMiB + kMiB / 2;
  WriteFileOfSize(path, size);

  GradualFileRemoval removal;
  removal.start(path);
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(removal.pending());
  EXPECT_EQ(HeldLength(path), size);
  for (const uint64_t left : {size - kMiB, size - 2 * kMiB, size - 3 * kMiB}) {
    EXPECT_TRUE(removal.step(kMiB));
    EXPECT_EQ(removal.heldBytes(), left);
    EXPECT_EQ(HeldLength(path), left);
  }
  EXPECT_FALSE(removal.step(kMiB));
  EXPECT_FALSE(removal.pending());
  EXPECT_EQ(HeldLength(path), std::nullopt);
}

// What is not an ordinary file of one name is removed as before, at once,
// and nothing another name or a link's target holds is shortened.
TEST(GradualFileRemovalTest, OtherEntriesAreRemovedAtOnceAndOtherNamesKeepTheirContent) {
  const TempEnvironment env;
  const std::string target = env.path("target.log");
  const std::string link = env.path("link.log");
  const std::string twin = env.path("twin.log");
  const std::string second = env.path("second.log");
  WriteFileOfSize(target, 2 * kMiB);
  WriteFileOfSize(twin, 2 * kMiB);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(twin.c_str(), second.c_str()), 0);

  GradualFileRemoval removal;
  for (const std::string& path : {link, second, env.path("missing.log")}) {
    removal.start(path);
    EXPECT_FALSE(FileExists(path)) << path;
    EXPECT_FALSE(removal.pending()) << path;
  }
  EXPECT_EQ(ReadFileContents(target).size(), 2 * kMiB);
  EXPECT_EQ(ReadFileContents(twin).size(), 2 * kMiB);
}

// A removal still under way is finished by the next start and by the end of
// its holder: no removed file stays held open.
TEST(GradualFileRemovalTest, NextStartAndTheEndGiveBackWhatIsLeft) {
  const TempEnvironment env;
  const std::string first = env.path("first.log");
  const std::string second = env.path("second.log");
  WriteFileOfSize(first, 2 * kMiB);
  WriteFileOfSize(second, 2 * kMiB);
  {
    GradualFileRemoval removal;
    removal.start(first);
    EXPECT_TRUE(removal.step(kMiB));
    removal.start(second);
    EXPECT_EQ(HeldLength(first), std::nullopt);
    EXPECT_EQ(HeldLength(second), 2 * kMiB);
  }
  EXPECT_EQ(HeldLength(second), std::nullopt);
}

}  // namespace
