// File operations that never raise: a failure is logged with the path and the
// system's reason and reported through the result (false, -1, null or "").
//
// Paths are byte strings in the platform's form.
//
// Threading: no locks and no shared state; callers coordinate access to the
// files themselves.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Closes a stdio stream; lets std::unique_ptr own what safe_fopen returns.
struct FileCloser {
  void operator()(std::FILE* file) const noexcept;
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// fopen with close-on-exec always set and `permissions` applied when the file
// is created (less the umask). The mode's first letter picks the access: 'w'
// write/create/truncate, 'a' write/create/append, anything else read; later
// letters: '+' read-write, 'x' exclusive creation, 'e' close-on-exec, others
// (such as 'b') ignored.
// Returns an open stream the caller must fclose (wrap it in UniqueFile), or
// null: a failing open is not logged, a failing fdopen is.
std::FILE* safe_fopen(const std::string& path, const char* mode, mode_t permissions);

// Replaces `path` with exactly `length` bytes of `data`, or leaves it
// untouched. The bytes go to "<path>.tmp.<random uuid>" in the same folder,
// are flushed to the storage device and then renamed over `path` in one step.
// On any failure the temporary file is removed and false returned (logged).
bool SafelyWriteFile(const std::string& path, const void* data, std::size_t length, mode_t permissions);

// Renames `from` to `to` (replacing a file at `to`). Unless `quiet`, a failure
// is logged at WARN.
bool RenamePath(const std::string& from, const std::string& to, bool quiet = false);

// Renames; when that fails (for example across file systems) copies the tree
// or file (overwriting a file at `to`) and removes the source. Unless `quiet`,
// a failure is logged.
bool MovePath(const std::string& from, const std::string& to, bool quiet = false);

// Removes a file or an empty directory. True also when nothing was there.
// Unless `quiet`, a failure is logged.
bool RemoveFile(const std::string& path, bool quiet = false);

// Removes `path` and everything below it; failures are not logged.
bool RemoveAll(const std::string& path);

// Copies a regular file; fails (logged) when `to` already exists.
bool CopyFileTo(const std::string& from, const std::string& to);

// Copies a directory tree (or a single regular file) to `to`. False, logged,
// when any entry fails and when `from` does not exist; other special files at
// `from` are skipped and count as success.
bool CopyDirectory(const std::string& from, const std::string& to);

// Creates `path` and its missing parents. True when it is a directory
// afterwards. Unless `quiet`, a failure is logged.
bool CreateDirectories(const std::string& path, bool quiet = false);

// True when `path` (following links) exists in any form; false for a dangling
// link and on failure (logged unless the path is simply missing).
bool FileExists(const std::string& path);

// True when `path` (following links) is a directory.
bool IsDirectory(const std::string& path);

// The size of a regular file, or -1 (logged).
int64_t GetFileSize(const std::string& path);

// The whole file as bytes (may hold zero bytes), or "" when it cannot be
// read. A file that shrinks while it is read gives the bytes actually read.
std::string ReadFileContents(const std::string& path);
