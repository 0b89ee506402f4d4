/*
 * Resets resources and items in place for refilling: texts and lists are emptied, optionals unset,
 * so nothing leaks into the next object.
 */
#include "kit/PLT_MediaObject.h"

void PLT_MediaItemResource::ClearKeepingRoom() {
  m_Uri.clear();
  m_ProtocolInfo.ClearKeepingRoom();
  m_Duration.reset();
  m_Size.reset();
  m_Resolution.clear();
  m_Bitrate.reset();
  m_SampleFrequency.reset();
  m_NbAudioChannels.reset();
}

void PLT_MediaItem::ClearKeepingRoom() {
  m_ObjectID.clear();
  m_ParentID.clear();
  m_ReferenceID.clear();
  // A new item starts restricted, so the reset value is true.
  m_Restricted = true;
  m_ObjectClass.type.clear();
  m_Title.clear();
  m_Creator.clear();
  m_Date.clear();
  // This destroys the entries with their texts; only the list's own storage stays.
  m_People.actors.clear();
  m_People.artists.clear();
  m_Affiliation.genres.clear();
  m_Affiliation.album.clear();
  m_Description.description.clear();
  m_Description.long_description.clear();
  m_Description.icon_uri.clear();
  m_Recorded.series_title.clear();
  m_Recorded.program_title.clear();
  m_Recorded.episode_number.reset();
  m_MiscInfo.original_track_number.reset();
  m_ExtraInfo.album_arts.clear();
  m_Resources.clear();
}
