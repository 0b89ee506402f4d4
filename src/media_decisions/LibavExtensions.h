// The two module-loading calls of the suite's own libavutil build, which stock
// libav lacks. Stock libav cannot load codec modules from a folder, so this
// layer only records what the codec manager asks for: the folder modules
// would be loaded from and how often a rescan was requested. Nothing is ever
// loaded from that folder.
//
// Threading: any thread.
#pragma once

#include <cstdint>
#include <string>

// Records `path` (already escaped for libav, with a trailing separator) as
// the module folder and logs it at DEBUG.
void av_set_extlibs_path(const char* path);
// Records a request to pick up module files added since the last scan.
void av_set_needs_rescan();

// What was recorded: the last path given ("" before the first call) and the
// number of rescans requested since the process started.
std::string LibavExtlibsPath();
uint64_t LibavRescanCount();
