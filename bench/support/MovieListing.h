// The movie listing the Browse benchmarks serve, as a library section answers
// it: every child with one media version, one part and three streams, and a
// few tags.
#pragma once

#include <string>

// Builds the whole listing in memory by plain concatenation, one Video element per child, so the
// text depends on nothing but the count and two calls with the same count give equal bytes.
// Nothing is escaped on the way, which holds because the only values put in are decimal numbers. A
// count of 0 gives a MediaContainer of size 0 without a Video.
inline std::string MovieListing(int children) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaContainer size=\"" + std::to_string(children) +
      "\" allowSync=\"1\" identifier=\"com.tarnapp.plugins.library\" librarySectionID=\"1\" "
      "librarySectionTitle=\"Movies\" title1=\"Movies\" title2=\"All Movies\" viewGroup=\"movie\">\n";
  for (int i = 0; i < children; ++i) {
    // Ids start at 1000, so 3 children are 1000, 1001 and 1002. Up to 9000 children the ids keep
    // four digits and the Video elements one length.
    const std::string id = std::to_string(1000 + i);
    // The id also names the media, the part and the file, so these differ between children; the
    // stream ids 1 to 3 repeat in each.
    xml += "<Video ratingKey=\"" + id + "\" key=\"/library/metadata/" + id + "\" guid=\"tarn://movie/" + id +
           "\" type=\"movie\" title=\"Movie number " + id + "\" contentRating=\"PG-13\" summary=\"A story about " +
           id + " things.\" rating=\"7.1\" year=\"2019\" thumb=\"/library/metadata/" + id +
           "/thumb/1700000001\" duration=\"6543210\" addedAt=\"1690000101\" updatedAt=\"1700000001\">"
           "<Media id=\"" + id + "\" duration=\"6543210\" bitrate=\"8120\" width=\"1920\" height=\"1080\" "
           "audioChannels=\"6\" audioCodec=\"ac3\" videoCodec=\"h264\" videoResolution=\"1080\" container=\"mkv\">"
           "<Part id=\"" + id + "\" key=\"/library/parts/" + id + "/file.mkv\" duration=\"6543210\" "
           "file=\"/srv/media/movies/" + id + ".mkv\" size=\"6641234567\" container=\"mkv\">"
           "<Stream id=\"1\" streamType=\"1\" codec=\"h264\" index=\"0\" height=\"1080\" width=\"1920\" selected=\"1\"/>"
           "<Stream id=\"2\" streamType=\"2\" codec=\"ac3\" index=\"1\" channels=\"6\" selected=\"1\"/>"
           "<Stream id=\"3\" streamType=\"3\" codec=\"srt\" format=\"srt\" key=\"/library/streams/3\"/>"
           "</Part></Media><Genre tag=\"Drama\"/><Director tag=\"Ada Lindqvist\"/><Role tag=\"Ola Berg\"/></Video>\n";
  }
  return xml + "</MediaContainer>\n";
}
