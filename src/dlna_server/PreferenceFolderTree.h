// The "Preferences" folders of the container tree: one folder per per-client
// preference, one option per value, and under each option the set action
// that stores it.
#pragma once

#include <string>

#include "dlna_server/TarnContainerMapping.h"
#include "dlna_server/TarnMappingFilter.h"

class ContainerTable;

// The preferences folder of the medium `media` with parent id `parentId`
// (Video: direct play and stream copy, resolutions and qualities, subtitle
// size, audio boost; Music: the music conversion bitrate), or empty for the
// other media. Registers the folder, each preference folder and each option
// in `table` under their ids; set actions are not registered.
TarnContainerMappingHandle BuildPreferencesFolder(ContainerTable& table, MappingFilterKind media,
                                                  const std::string& parentId);
