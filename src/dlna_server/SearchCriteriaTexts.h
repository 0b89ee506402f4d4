// The search criteria a ContentDirectory Search may carry. The server does
// not parse criteria in general: it accepts nine fixed texts (those that
// common renderers send) and answers every other text with UPnP error 708.
// Accepting a text is a whole-text comparison against the nine, so any
// text, however long or nested, costs at most nine comparisons of its length
// and no recursion.
//
// Threading: pure functions; any number of request threads call them.
#pragma once

#include <string_view>

#include "dlna_server/DlnaSearchCriteria.h"
#include "kit/NptTypes.h"

class PLT_Action;

// The UPnP error of a Search whose criteria are not accepted.
inline constexpr int kUnsupportedSearchCriteriaError = 708;
inline constexpr std::string_view kUnsupportedSearchCriteriaText = "Unsupported or invalid search criteria";

// The criteria tree of an accepted criteria text; empty for any other text.
// The texts, each standing for the tree after it, are compared in this order
// and the first equal one wins; all but the third are compared ignoring
// ASCII case, the third byte for byte:
//   upnp:class derivedfrom "object.item.videoItem" and @refID exists false
//     -> and(derived-from videoItem, not(exists @refID))
//   upnp:class derivedfrom "object.item.audioItem" and @refID exists false
//     -> and(derived-from audioItem, not(exists @refID))
//   upnp:class derivedfrom "object.item.imageItem" and @refID exists false
//     -> and(derived-from imageItem, not(exists @refID))
//   (upnp:class derivedfrom "object.item.audioItem")
//   (upnp:class = "object.container.genre.musicGenre")
//   (upnp:class = "object.container.person.musicArtist")
//   (upnp:class = "object.container.album.musicAlbum")
//   (upnp:class = "object.container.playlistContainer")
//   (upnp:class = "object.item.imageItem.Photo")
// each parenthesised text standing for derived-from or equals of its class.
// A fresh tree is made for each call. "" and "*" never get here (the kit
// answers them as BrowseDirectChildren); like any other text they are refused.
DlnaSearchCriteriaPtr MakeSearchCriteria(std::string_view criteria);

// The refusal of a Search with criteria that MakeSearchCriteria does not
// accept: logs "OnSearchContainer - unsupported search criteria <text>" at
// WARN, sets UPnP error 708 with kUnsupportedSearchCriteriaText on `action`
// and returns NPT_FAILURE, which the handler returns so that the kit answers
// with that error.
NPT_Result RefuseSearchCriteria(PLT_Action& action, std::string_view criteria);
