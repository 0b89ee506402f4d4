// DLNA media-profile names (DLNA.ORG_PN) of images.
#pragma once

#include <string>
#include <string_view>

struct Resolution;

// "JPEG", "PNG", "GIF" or "TIFF" for the container of that name (ignoring
// ASCII case), followed by the size class of `size`: "_LRG" when a side is 0,
// "_SM_ICO" at 48x48, "_LRG_ICO" at 120x120, then the first class that holds
// it of "_TN" (160x160), "_SM" (640x480), "_MED" (1024x768), else "_LRG".
// Any other container gives "".
std::string ImageDlnaProfile(std::string_view container, const Resolution& size);
