// The folders where the server keeps its data, caches, logs, codecs, crash
// reports and diagnostics, and the folder of the running executable.
//
// Every getter reads the environment anew (TARN_MEDIA_SERVER_* variables and
// HOME) and, where stated, creates the folder on each call. Paths are byte
// strings joined with "/" (appending an empty part adds nothing).
//
// Threading: no state; callable from any thread.
#pragma once

#include <string>

// The data root: TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR, else
// HOME/Library/Application Support, else ""; with "Tarn Media Server" added
// when `withProductFolder`. Created (a failure is logged, the path returned).
std::string GetApplicationDataDirectory(bool withProductFolder = true);

// <data folder>/Plug-in Support/Databases, created.
std::string GetDatabasesDirectory();

// <data folder>/Diagnostics, created.
std::string GetDiagnosticsDirectory();

// <data folder>/Crash Reports/<full version>[/sub], created quietly.
std::string GetCrashReportsDirectory(const std::string& sub = "");

// TARN_MEDIA_SERVER_CACHE_DIR, else <support dir>/Tarn Media Server/Cache,
// else HOME/Library/Caches/TarnMediaServer, else "". Created.
// THROWS: boost::filesystem::filesystem_error when it cannot be created.
std::string GetCacheDirectory();

// TARN_MEDIA_SERVER_LOG_DIR, else <support dir>/Tarn Media Server/Logs, else
// HOME/Library/Logs/Tarn Media Server, else the relative path
// "Tarn Media Server/Logs". Created.
// THROWS: boost::filesystem::filesystem_error when it cannot be created; the
// logger's writer thread must catch it.
std::string GetLogDirectory();

// TARN_MEDIA_SERVER_CODEC_DIR, else the data root without the product folder;
// with "Tarn Media Server" added when `withProductFolder`. Created.
std::string GetCodecsDirectory(bool withProductFolder);

// TARN_MEDIA_SERVER_RESOURCES, else TARN_MEDIA_SERVER_HOME/Resources, else
// <executable folder>/Resources. Not created.
std::string GetResourcesDirectory();

// GetResourcesDirectory()/name.
std::string GetResourceFile(const std::string& name);

// The folder of the running executable (from /proc/self/exe), with `sub`
// appended. When the link cannot be read the folder is "" (so the result is
// `sub` alone).
std::string GetExecutableDirectory(const std::string& sub = "");

// <executable folder>/lib/name.
std::string GetLibraryFile(const std::string& name);

// `path` with "/" appended (even when it already ends in "/"); "" stays "".
std::string WithTrailingSeparator(const std::string& path);
