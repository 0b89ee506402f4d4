/*
 * Exercises the file helpers on real files: opening, replacing, renaming, removing, copying,
 * moving, querying and reading. Results are mostly read back with plain streams, stat() and Boost,
 * so a helper is seldom used to prove itself, and failures are judged by the return value together
 * with the log text. Where a helper takes a quiet flag, the quiet failure is tried first, while
 * the log is still empty, and the same kind of failure is then repeated with logging. Process-wide
 * settings such as the umask are changed through guard objects that restore them.
 */
#include "foundation/files/Files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TempEnvironment.h"

namespace {

namespace fs = boost::filesystem;
using namespace std::string_literals;

class FilesTest : public ::testing::Test {
 protected:
  std::string path(const std::string& relative) const { return env_.path(relative); }

  // The stream closes on return, so the bytes are in the file before the caller goes on.
  static void Write(const std::string& file, const std::string& contents) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << contents;
  }

  // Stream buffer iterators keep whitespace and zero bytes. A missing file also reads as "", so an
  // empty result doesn't prove that the file exists.
  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static mode_t Permissions(const std::string& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    // Drops the file type bits and keeps the permissions with the set-id and sticky bits.
    return info.st_mode & 07777;
  }

  // The names in a folder.
  static std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  // Made first: the capture's own environment must not replace the test's.
  LogCapture log_;
  TempEnvironment env_;
};

// Sets the process umask for the lifetime of the object.
class ScopedUmask {
 public:
  // umask() sets the new mask and returns the old one, so one call does both. The mask applies to
  // the whole process.
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// When opens is false, the test returns early and the access, append, finalMode and finalContents
// values are not looked at.
struct FopenCase {
  const char* name;
  const char* mode;
  bool existing;  // the file holds "old" before the call
  mode_t permissions;
  mode_t umask;
  bool opens;
  int access;         // O_RDONLY, O_WRONLY or O_RDWR
  bool append;
  mode_t finalMode;   // the file's permission bits afterwards
  const char* finalContents;  // after writing "new" (when writable)
};

// GoogleTest finds this by its name and would otherwise print the raw bytes of the struct.
void PrintTo(const FopenCase& c, std::ostream* out) { *out << c.name; }

class SafeFopenTest : public FilesTest, public ::testing::WithParamInterface<FopenCase> {};

TEST_P(SafeFopenTest, MapsModeToOpenFlags) {
  const FopenCase& c = GetParam();
  const std::string file = path("file");
  // Mode 0604 differs from each permissions value in the table, so the final bits tell whether an
  // existing file kept its own.
  if (c.existing) {
    Write(file, "old");
    ::chmod(file.c_str(), 0604);
  }
  // Set after the file is prepared, so it affects only what safe_fopen() creates.
  ScopedUmask umask(c.umask);
  UniqueFile stream(safe_fopen(file, c.mode, c.permissions));
  ASSERT_EQ(stream != nullptr, c.opens);
  EXPECT_EQ(log_.text(), "");
  if (!stream) {
    // A refused open must neither create a missing file nor remove an existing one.
    EXPECT_EQ(fs::exists(file), c.existing);
    return;
  }
  const int fd = ::fileno(stream.get());
  // Expected in every mode, not only with "e", so that a program started later doesn't inherit the
  // descriptor.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  const int flags = ::fcntl(fd, F_GETFL);
  // The access mode is a field to be masked, not a set of flags: O_RDONLY is 0 and can't be tested
  // as a bit.
  EXPECT_EQ(flags & O_ACCMODE, c.access);
  EXPECT_EQ((flags & O_APPEND) != 0, c.append);
  if (c.access != O_RDONLY) {
    // For "r+" the three bytes overwrite "old" and give "new"; for "a+" O_APPEND ignores the seek
    // and gives "oldnew".
    std::fseek(stream.get(), 0, SEEK_SET);  // an appending stream writes at the end anyway
    ASSERT_EQ(std::fputs("new", stream.get()), 1);
  }
  // Closing flushes the stream buffer; without it the contents read below would lack "new".
  stream.reset();
  EXPECT_EQ(Permissions(file), c.finalMode);
  EXPECT_EQ(Read(file), c.finalContents);
}

// A created file gets the permissions less the umask: 0666 under 077 becomes 0600, while 0640
// under 022 stays 0640. An existing file keeps 0604. The case names become part of the test names,
// so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Modes, SafeFopenTest,
    ::testing::Values(
        FopenCase{"ReadMissing", "r", false, 0600, 022, false, O_RDONLY, false, 0, ""},
        FopenCase{"ReadExisting", "rb", true, 0600, 022, true, O_RDONLY, false, 0604, "old"},
        FopenCase{"ReadWriteExisting", "r+", true, 0600, 022, true, O_RDWR, false, 0604, "new"},
        FopenCase{"WriteCreatesWithPermissions", "w", false, 0640, 022, true, O_WRONLY, false, 0640, "new"},
        FopenCase{"WritePermissionsLessUmask", "wb", false, 0666, 077, true, O_WRONLY, false, 0600, "new"},
        FopenCase{"WriteKeepsExistingPermissions", "w", true, 0600, 022, true, O_WRONLY, false, 0604, "new"},
        FopenCase{"AppendPlusReadsAndAppends", "a+", true, 0600, 022, true, O_RDWR, true, 0604, "oldnew"},
        FopenCase{"AppendCreates", "ab", false, 0600, 022, true, O_WRONLY, true, 0600, "new"},
        FopenCase{"ExclusiveOnExisting", "wx", true, 0600, 022, false, O_WRONLY, false, 0604, "old"},
        FopenCase{"ExclusiveCreates", "wxe", false, 0600, 022, true, O_WRONLY, false, 0600, "new"}),
    [](const ::testing::TestParamInfo<FopenCase>& info) { return std::string(info.param.name); });

TEST_F(FilesTest, SafelyWriteFileReplacesTheTargetAndLeavesNothingElse) {
  const std::string target = path("dir/Preferences.xml");
  fs::create_directories(path("dir"));
  Write(target, "previous contents");
  // The s suffix keeps the zero byte and what follows, 12 bytes in all; a plain literal would end
  // after "new".
  const std::string data = "new\0contents"s;
  ASSERT_TRUE(SafelyWriteFile(target, data.data(), data.size(), 0600));
  EXPECT_EQ(Read(target), data);
  EXPECT_EQ(Permissions(target), 0600u);
  // A single entry shows that the temporary file written beside the target is gone after the
  // rename.
  EXPECT_EQ(Entries(path("dir")), (std::set<std::string>{"Preferences.xml"}));
}

TEST_F(FilesTest, SafelyWriteFileOfNothingCreatesAnEmptyFile) {
  const std::string target = path("empty");
  ASSERT_TRUE(SafelyWriteFile(target, "", 0, 0644));
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

// Makes writes beyond `bytes` fail with EFBIG (instead of a signal) for the
// lifetime of the object.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The default action of SIGXFSZ ends the process, so it must be ignored before the limit
    // drops.
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back before the handler, so no write can meet the low limit while the signal is
  // fatal again.
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previousHandler_;
};

TEST_F(FilesTest, SafelyWriteFileFailuresLeaveTheTargetAndNoTemporaryFile) {
  struct Case {
    const char* name;
    // Chooses where the 16-byte limit strikes: 1 << 20 bytes overflow a stream buffer and fail
    // while writing, whereas 100 bytes fit into it and fail only when flushed.
    std::size_t length;
    rlim_t sizeLimit;        // RLIM_INFINITY: no limit
    bool targetIsDirectory;  // the rename fails
    const char* failure;  // the reason logged; null when the log cannot be read back
  };
  // Under a size limit the logger cannot write its own file either.
  const Case cases[] = {
      {"write fails", 1 << 20, 16, false, nullptr},
      {"flush fails", 100, 16, false, nullptr},
      {"rename fails", 100, RLIM_INFINITY, true, "Rename failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer difference is the index of the case, giving case-0 to case-2. Separate folders
    // let the entry check below see only what its own case left.
    const std::string folder = path(std::string("case-") + std::to_string(&c - cases));
    const std::string target = folder + "/target";
    fs::create_directories(folder);
    if (c.targetIsDirectory) {
      // A file can't be renamed over a directory. The child shows afterwards that the directory
      // was not emptied on the way.
      fs::create_directories(target + "/child");
    } else {
      Write(target, "previous");
    }
    const std::string data(c.length, 'x');
    const LogCapture log;
    bool written = true;
    {
      // The limit hits every file this process writes, so it covers just the one call and is
      // lifted before the checks.
      ScopedFileSizeLimit limit(c.sizeLimit);
      written = SafelyWriteFile(target, data.data(), data.size(), 0600);
    }
    EXPECT_FALSE(written);
    if (c.failure) {
      EXPECT_EQ(log.count("ERROR - SafelyWriteFile: failed to write over " + target + ": " + c.failure + "\n"), 1u)
          << log.text();
      // The match stops after ".tmp." so that the test does not depend on how the temporary name
      // is completed.
      EXPECT_EQ(log.count("WARN - Failed to rename " + target + ".tmp."), 1u) << log.text();
    }
    // The target alone remains, so the temporary file was deleted on each failure path.
    EXPECT_EQ(Entries(folder), (std::set<std::string>{"target"}));
    if (c.targetIsDirectory) {
      EXPECT_TRUE(fs::is_directory(target + "/child"));
    } else {
      EXPECT_EQ(Read(target), "previous");
    }
  }
}

TEST_F(FilesTest, SafelyWriteFileIntoMissingFolderCreatesNothing) {
  const std::string data = "data";
  EXPECT_FALSE(SafelyWriteFile(path("missing/target"), data.data(), data.size(), 0600));
  EXPECT_FALSE(fs::exists(path("missing")));
  const std::string text = log_.text();
  EXPECT_EQ(log_.count("ERROR - SafelyWriteFile: failed to create " + path("missing/target") + ".tmp."), 1u) << text;
  // This is how an error code prints, as category and value; 2 is ENOENT, because the folder for
  // the temporary file doesn't exist.
  EXPECT_EQ(log_.count(": generic:2\n"), 1u) << text;
}

TEST_F(FilesTest, RenamePathReplacesFilesAndReportsFailure) {
  Write(path("a"), "a");
  Write(path("b"), "b");
  // An existing target is replaced, as rename() does on POSIX systems.
  EXPECT_TRUE(RenamePath(path("a"), path("b")));
  EXPECT_EQ(Read(path("b")), "a");
  EXPECT_FALSE(fs::exists(path("a")));
  EXPECT_FALSE(RenamePath(path("a"), path("c"), true));
  EXPECT_EQ(log_.text(), "");
  // Here the source exists and the target's folder is missing, so the failure comes from the other
  // side than in the quiet call above.
  EXPECT_FALSE(RenamePath(path("b"), path("missing/c")));
  EXPECT_EQ(log_.count("WARN - Failed to rename " + path("b") + " to " + path("missing/c") + ": No such file"), 1u)
      << log_.text();
}

TEST_F(FilesTest, RemoveFileSucceedsWhenNothingIsThere) {
  Write(path("file"), "x");
  EXPECT_TRUE(RemoveFile(path("file")));
  EXPECT_FALSE(fs::exists(path("file")));
  // A file that is already gone counts as success, so callers needn't check first.
  EXPECT_TRUE(RemoveFile(path("file")));
  // A folder with content can't be removed by a plain delete, whatever rights the user has, which
  // makes the failure dependable.
  fs::create_directories(path("full/child"));
  EXPECT_FALSE(RemoveFile(path("full"), true));
  EXPECT_EQ(log_.text(), "");
  EXPECT_FALSE(RemoveFile(path("full")));
  EXPECT_EQ(log_.count("ERROR - Couldn't delete the file " + path("full") + ": "), 1u) << log_.text();
  EXPECT_TRUE(fs::exists(path("full/child")));
}

TEST_F(FilesTest, RemoveAllDeletesTrees) {
  fs::create_directories(path("tree/a/b"));
  Write(path("tree/a/b/file"), "x");
  EXPECT_TRUE(RemoveAll(path("tree")));
  EXPECT_FALSE(fs::exists(path("tree")));
  EXPECT_TRUE(RemoveAll(path("tree")));
}

TEST_F(FilesTest, CopyFileToRefusesAnExistingTarget) {
  Write(path("from"), "source");
  EXPECT_TRUE(CopyFileTo(path("from"), path("to")));
  EXPECT_EQ(Read(path("to")), "source");
  Write(path("other"), "other");
  // Unlike RenamePath(), which replaces its target, a copy onto an existing file fails and leaves
  // the old contents.
  EXPECT_FALSE(CopyFileTo(path("other"), path("to")));
  EXPECT_EQ(Read(path("to")), "source");
  EXPECT_EQ(log_.count("ERROR - Couldn't copy file " + path("other") + " to " + path("to") + ": File exists"), 1u)
      << log_.text();
  EXPECT_FALSE(CopyFileTo(path("missing"), path("to2")));
}

TEST_F(FilesTest, CopyDirectoryCopiesTheWholeTree) {
  fs::create_directories(path("from/a/b"));
  fs::create_directories(path("from/empty"));
  Write(path("from/top"), "top");
  Write(path("from/a/b/deep"), "deep\0bytes"s);
  // Neither "to" nor "to/copy" exists yet, so the missing parent of the target has to be made as
  // well.
  ASSERT_TRUE(CopyDirectory(path("from"), path("to/copy")));
  EXPECT_EQ(Read(path("to/copy/top")), "top");
  EXPECT_EQ(Read(path("to/copy/a/b/deep")), "deep\0bytes"s);
  // An empty folder has no file that would bring it along, so it must be copied for its own sake.
  EXPECT_TRUE(fs::is_directory(path("to/copy/empty")));
  EXPECT_TRUE(fs::exists(path("from/a/b/deep")));
}

TEST_F(FilesTest, CopyDirectoryHandlesSourcesThatAreNotDirectories) {
  Write(path("file"), "file");
  // A regular file as the source is copied as a single file, not treated as an error.
  EXPECT_TRUE(CopyDirectory(path("file"), path("file-copy")));
  EXPECT_EQ(Read(path("file-copy")), "file");
  // A missing source has nothing to copy: that is a failure.
  EXPECT_FALSE(CopyDirectory(path("missing"), path("missing-copy")));
  EXPECT_FALSE(fs::exists(path("missing-copy")));
  EXPECT_EQ(log_.count("ERROR - Error copying directory recursively: "), 1u) << log_.text();
  // Special files are skipped.
  EXPECT_TRUE(CopyDirectory("/dev/null", path("device-copy")));
  EXPECT_FALSE(fs::exists(path("device-copy")));
}

TEST_F(FilesTest, CopyDirectoryReportsAFailingEntry) {
  fs::create_directories(path("from"));
  Write(path("from/clash"), "new");
  fs::create_directories(path("to"));
  // The name is taken in the target, and one entry that can't be copied makes the whole call
  // return false without overwriting it.
  Write(path("to/clash"), "old");
  EXPECT_FALSE(CopyDirectory(path("from"), path("to")));
  EXPECT_EQ(Read(path("to/clash")), "old");
}

// A folder on another file system than the test's temporary folder, or ""
// when there is none.
std::string OtherDeviceFolder(const std::string& near) {
  for (const char* candidate : {"/dev/shm", "/run/shm"}) {
    struct stat a {}, b {};
    // Different device numbers mean different file systems, between which rename() fails with
    // EXDEV. Write access is needed because the caller makes a folder there. The first candidate
    // that meets all conditions wins.
    if (::stat(candidate, &a) == 0 && ::stat(near.c_str(), &b) == 0 && a.st_dev != b.st_dev &&
        ::access(candidate, W_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

TEST_F(FilesTest, MovePathAcrossFileSystemsCopiesAndDeletes) {
  const std::string other = OtherDeviceFolder(env_.root());
  if (other.empty()) GTEST_SKIP() << "no second file system to move across";
  // Each % becomes a random hexadecimal digit, so runs at the same time don't share a folder.
  const std::string away = (fs::path(other) / fs::unique_path("tms-move-%%%%-%%%%")).string();
  fs::create_directories(away);

  // A file overwrites the target.
  Write(away + "/file", "moved");
  Write(path("file"), "old");
  // A rename can't cross file systems, so the move has to copy and then delete. The old target
  // must still be replaced, although CopyFileTo() alone refuses an existing one.
  EXPECT_TRUE(MovePath(away + "/file", path("file")));
  EXPECT_EQ(Read(path("file")), "moved");
  EXPECT_FALSE(fs::exists(away + "/file"));

  // A directory moves with its whole tree.
  fs::create_directories(away + "/tree/sub");
  Write(away + "/tree/sub/leaf", "leaf");
  EXPECT_TRUE(MovePath(away + "/tree", path("tree")));
  EXPECT_EQ(Read(path("tree/sub/leaf")), "leaf");
  EXPECT_FALSE(fs::exists(away + "/tree"));
  // This folder lies outside env_, so the test removes it itself.
  fs::remove_all(away);
}

TEST_F(FilesTest, MovePathRenamesAndReportsFailure) {
  Write(path("a"), "a");
  EXPECT_TRUE(MovePath(path("a"), path("b")));
  EXPECT_EQ(Read(path("b")), "a");
  EXPECT_FALSE(MovePath(path("missing"), path("c"), true));
  EXPECT_EQ(log_.text(), "");
  EXPECT_FALSE(MovePath(path("missing"), path("c")));
  EXPECT_EQ(log_.count("ERROR - Couldn't rename file " + path("missing") + " to " + path("c") +
                       ": No such file or directory"),
            1u)
      << log_.text();
  EXPECT_FALSE(fs::exists(path("c")));
}

TEST_F(FilesTest, CreateDirectoriesMakesParentsAndReportsFailure) {
  EXPECT_TRUE(CreateDirectories(path("a/b/c")));
  EXPECT_TRUE(fs::is_directory(path("a/b/c")));
  // A directory that already exists counts as success.
  EXPECT_TRUE(CreateDirectories(path("a/b/c")));
  Write(path("file"), "x");
  EXPECT_FALSE(CreateDirectories(path("file/sub"), true));
  EXPECT_EQ(log_.text(), "");
  // The path exists but is a file, so this is a failure: the result promises a directory, not
  // merely an existing name.
  EXPECT_FALSE(CreateDirectories(path("file")));
  EXPECT_EQ(log_.count("ERROR - Error creating directory " + path("file") + ": "), 1u) << log_.text();
}

TEST_F(FilesTest, ExistenceAndKindFollowLinks) {
  Write(path("file"), "x");
  fs::create_directories(path("dir"));
  fs::create_symlink(path("dir"), path("link-to-dir"));
  fs::create_symlink(path("nowhere"), path("dangling"));
  struct Case {
    std::string path;
    bool exists, directory;
  };
  // Links are judged by what they point to, so a dangling one doesn't exist. A path below a
  // regular file counts as missing, and /dev/null exists without being a directory. None of these
  // answers is logged as an error.
  const Case cases[] = {
      {path("file"), true, false},       {path("dir"), true, true},     {path("link-to-dir"), true, true},
      {path("dangling"), false, false},  {path("missing"), false, false}, {"/dev/null", true, false},
      {path("file/below"), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
    EXPECT_EQ(IsDirectory(c.path), c.directory) << c.path;
  }
  EXPECT_EQ(log_.text(), "");
}

TEST_F(FilesTest, GetFileSizeOfFilesOnly) {
  Write(path("file"), std::string(1234, 'x'));
  EXPECT_EQ(GetFileSize(path("file")), 1234);
  // Failure is -1 because 0 is the valid size of an empty file.
  EXPECT_EQ(GetFileSize(path("missing")), -1);
  EXPECT_EQ(log_.count("ERROR - Couldn't get size of file " + path("missing") + ": No such file or directory"), 1u)
      << log_.text();
  fs::create_directories(path("dir"));
  // stat() reports a size for a directory too, but here it is refused like a missing file.
  EXPECT_EQ(GetFileSize(path("dir")), -1);
}

TEST_F(FilesTest, ReadFileContentsReturnsAllBytes) {
  // Five bytes with a zero, a byte that is not valid UTF-8 and a final newline show that nothing
  // is cut, converted or trimmed.
  const std::string bytes = "a\0b\xFF\n"s;
  Write(path("file"), bytes);
  EXPECT_EQ(ReadFileContents(path("file")), bytes);
  Write(path("empty"), "");
  EXPECT_EQ(ReadFileContents(path("empty")), "");
  // A missing file, a folder and an empty file all give "" without a log entry, so callers can't
  // tell them apart by the result.
  EXPECT_EQ(ReadFileContents(path("missing")), "");
  fs::create_directories(path("dir"));
  EXPECT_EQ(ReadFileContents(path("dir")), "");
  EXPECT_EQ(log_.text(), "");
}

TEST_F(FilesTest, ReadFileContentsKeepsOnlyTheBytesRead) {
  // Kernel attribute files report a size of a page but hold a short text,
  // like a file that shrank after its size was asked.
  const char* file = "/sys/devices/system/cpu/possible";
  if (GetFileSize(file) <= 0) GTEST_SKIP() << file << " is not available";
  const std::string contents = ReadFileContents(file);
  EXPECT_FALSE(contents.empty());
  // If the size says 4096 and the text is "0-7\n", the result must have 4 bytes, not 4096. A
  // buffer left at the reported size would also end in zero bytes, which the next checks would
  // catch.
  EXPECT_LT(static_cast<int64_t>(contents.size()), GetFileSize(file));
  EXPECT_EQ(contents.find('\0'), std::string::npos);
  EXPECT_EQ(contents.back(), '\n');
}

}  // namespace
