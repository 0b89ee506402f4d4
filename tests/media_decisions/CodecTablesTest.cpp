/*
 * Pins the codec tables row by row and checks that the lookups built on them agree with their
 * contents. Expected rows are numbered from 1 and compared at index row - 1, after a fatal size
 * check that keeps the indexing in range. The large decoder table is split over two tests, one for
 * names, profiles and tags and one for the downloadable flag. The remaining tests cover candidate
 * order, the indexes, module file names and profile matching. Row order is part of the contract,
 * because a lookup by implementation returns the first match.
 */
#include "media_decisions/CodecTables.h"

#include <cstring>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Turns a null column into visible text, since building a std::string from null is undefined. It
// also keeps null apart from an empty string, so a row with empty profiles would not pass for one
// without profiles.
std::string Text(const char* value) { return value ? value : "(none)"; }

// Mirrors the columns of a table row and adds its position. A null in profiles or tag means that
// the row must have none.
struct ExpectedRow {
  int row;  // counted from 1
  const char* codec;
  const char* implementation;
  const char* module;
  bool downloadable;
  const char* profiles;
  const char* tag;
};

// The checks are non-fatal, so one run reports each differing column of a row; the trace adds the
// row number, which the column values alone would not reveal.
void ExpectRow(const CodecTableEntry& actual, const ExpectedRow& expected) {
  SCOPED_TRACE("row " + std::to_string(expected.row));
  EXPECT_STREQ(actual.codec, expected.codec);
  EXPECT_STREQ(actual.implementation, expected.implementation);
  EXPECT_STREQ(actual.module, expected.module);
  EXPECT_EQ(actual.downloadable, expected.downloadable);
  EXPECT_EQ(Text(actual.profiles), Text(expected.profiles));
  EXPECT_EQ(Text(actual.tag), Text(expected.tag));
}

}  // namespace

TEST(CodecTablesTest, DecoderTableMatchesItsListedRows) {
  const auto table = DecoderCodecTable();
  // Fatal because the rows below are indexed up to 385, and a shorter table would be read past its
  // end.
  ASSERT_EQ(table.size(), 385u);
  // Rows whose implementation or module differ from the codec, or that carry
  // profiles or a tag.
  const ExpectedRow differing[] = {
      {1, "aac", "aac_lc", "aac_lc", true, "lc", nullptr},
      {11, "msmpeg4v3", "msmpeg4", "msmpeg4v3", true, nullptr, nullptr},
      {30, "av1", "libdav1d", "libdav1d", false, nullptr, nullptr},
      {33, "012v", "zero12v", "zero12v", false, nullptr, nullptr},
      {75, "dvb_subtitle", "dvbsub", "dvbsub", false, nullptr, nullptr},
      {76, "vobsub", "dvdsub", "dvdsub", false, nullptr, nullptr},
      {77, "eia_608", "cc_dec", "ccaption", false, nullptr, nullptr},
      {78, "pgs", "pgssub", "pgssub", false, nullptr, nullptr},
      {80, "dvb_teletext", "libzvbi_teletext", "libzvbi_teletext", true, nullptr, nullptr},
      {82, "mov_text", "mov_text", "movtext", false, nullptr, nullptr},
      {89, "srt", "subrip", "subrip", false, nullptr, nullptr},
      {96, "4xm", "fourxm", "fourxm", true, nullptr, nullptr},
      {97, "8bps", "eightbps", "eightbps", true, nullptr, nullptr},
      {113, "binkvideo", "bink", "bink", true, nullptr, nullptr},
      {125, "cmv", "eacmv", "eacmv", true, nullptr, nullptr},
      {145, "flv1", "flv", "flv", true, nullptr, nullptr},
      {154, "hnm4video", "hnm4_video", "hnm4_video", true, nullptr, nullptr},
      {157, "idcin", "idcinvideo", "idcin", true, nullptr, nullptr},
      {159, "iff_ilbm", "iff", "iff_ilbm", true, nullptr, nullptr},
      {164, "interplayvideo", "interplay_video", "interplay_video", true, nullptr, nullptr},
      {172, "mad", "eamad", "eamad", true, nullptr, nullptr},
      {204, "roq", "roqvideo", "roq", true, nullptr, nullptr},
      {215, "smackvideo", "smackvid", "smacker", true, nullptr, nullptr},
      {226, "tgq", "eatgq", "eatgq", true, nullptr, nullptr},
      {227, "tgv", "eatgv", "eatgv", true, nullptr, nullptr},
      {232, "tqi", "eatqi", "eatqi", true, nullptr, nullptr},
      {236, "tscc", "camtasia", "tscc", true, nullptr, nullptr},
      {239, "ulti", "ultimotion", "ulti", true, nullptr, nullptr},
      {245, "vixl", "xl", "xl", true, nullptr, nullptr},
      {259, "ws_vqa", "vqavideo", "vqa", true, nullptr, nullptr},
      {270, "8svx_exp", "eightsvx_exp", "eightsvx_exp", true, nullptr, nullptr},
      {271, "8svx_fib", "eightsvx_exp", "eightsvx_exp", true, nullptr, nullptr},
      {285, "adpcm_g722", "g722", "adpcm_g722", true, nullptr, nullptr},
      {286, "adpcm_g726", "g726", "adpcm_g726", true, nullptr, nullptr},
      {287, "adpcm_g726le", "g726le", "adpcm_g726le", true, nullptr, nullptr},
      {312, "amr_nb", "amrnb", "amrnb", true, nullptr, nullptr},
      {313, "amr_wb", "amrwb", "amrwb", true, nullptr, nullptr},
      {317, "atrac3p", "atrac3plus", "atrac3p", true, nullptr, nullptr},
      {318, "avc", "on2avc", "on2avc", true, nullptr, nullptr},
      {339, "interplayacm", "interplay_acm", "interplay_acm", true, nullptr, nullptr},
      {347, "mp4als", "als", "als", true, nullptr, nullptr},
      {348, "musepack7", "mpc7", "mpc7", true, nullptr, nullptr},
      {349, "musepack8", "mpc8", "mpc8", true, nullptr, nullptr},
      {356, "ra_144", "real_144", "ra_144", true, nullptr, nullptr},
      {357, "ra_288", "real_288", "ra_288", true, nullptr, nullptr},
      {364, "smackaudio", "smackaud", "smackaud", true, nullptr, nullptr},
      {372, "wavesynth", "ffwavesynth", "ffwavesynth", true, nullptr, nullptr},
      {374, "westwood_snd1", "ws_snd1", "ws_snd1", true, nullptr, nullptr},
      {383, "eac3", "eac3_mlw", "eac3_mlw", false, nullptr, "mlw"},
      {384, "truehd", "truehd_mlw", "truehd_mlw", false, nullptr, "mlw"},
      {385, "mlp", "mlp_mlw", "mlp_mlw", false, nullptr, "mlw"},
  };
  std::set<int> listed;
  for (const ExpectedRow& expected : differing) {
    listed.insert(expected.row);
    // Row numbers start at 1 and the table at 0, so row 385 is table[384], the last entry.
    ExpectRow(table[expected.row - 1], expected);
  }
  // A set drops repeats, so a row number entered twice above would leave fewer than 51 and fail
  // here, before the wrong row is treated as plain.
  ASSERT_EQ(listed.size(), 51u);
  // Every other row: implementation and module are the codec, no profiles,
  // no tag.
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The index is turned back into a row number for the lookup. Rows listed above were already
    // compared in full, and the plain rule would fail for them.
    if (listed.count(static_cast<int>(i + 1))) continue;
    SCOPED_TRACE("row " + std::to_string(i + 1));
    // The downloadable flag is left out here because it varies among plain rows: flac is not
    // downloadable, for instance, while h264 is. The next test settles it for the whole table.
    EXPECT_STREQ(table[i].implementation, table[i].codec);
    EXPECT_STREQ(table[i].module, table[i].codec);
    EXPECT_EQ(table[i].profiles, nullptr);
    EXPECT_EQ(table[i].tag, nullptr);
  }
  // A few anchors of the plain list, so that a shifted row shows.
  EXPECT_STREQ(table[11].codec, "aac");
  EXPECT_STREQ(table[242].codec, "vc1image");
  EXPECT_STREQ(table[269].codec, "8svx_exp");
  EXPECT_STREQ(table[381].codec, "xma2");
}

TEST(CodecTablesTest, DecoderTableDownloadableSetIsExactlyTheListedOne) {
  // (codec, implementation) of every row that is not downloadable.
  const std::set<std::pair<std::string, std::string>> expected = {
      {"png", "png"}, {"apng", "apng"}, {"bmp", "bmp"}, {"mjpeg", "mjpeg"}, {"thp", "thp"}, {"gif", "gif"},
      {"dirac", "dirac"}, {"ffv1", "ffv1"}, {"ffvhuff", "ffvhuff"}, {"huffyuv", "huffyuv"},
      {"av1", "libdav1d"}, {"av1", "av1"}, {"rawvideo", "rawvideo"}, {"012v", "zero12v"}, {"ayuv", "ayuv"},
      {"r210", "r210"}, {"v210", "v210"}, {"v210x", "v210x"}, {"v308", "v308"}, {"v408", "v408"},
      {"v410", "v410"}, {"y41p", "y41p"}, {"yuv4", "yuv4"}, {"ansi", "ansi"}, {"alac", "alac"},
      {"flac", "flac"}, {"vorbis", "vorbis"}, {"opus", "opus"}, {"pcm_f32be", "pcm_f32be"},
      {"pcm_f32le", "pcm_f32le"}, {"pcm_f64be", "pcm_f64be"}, {"pcm_f64le", "pcm_f64le"},
      {"pcm_lxf", "pcm_lxf"}, {"pcm_s16be", "pcm_s16be"}, {"pcm_s16be_planar", "pcm_s16be_planar"},
      {"pcm_s16le", "pcm_s16le"}, {"pcm_s16le_planar", "pcm_s16le_planar"}, {"pcm_s24be", "pcm_s24be"},
      {"pcm_s24le", "pcm_s24le"}, {"pcm_s24le_planar", "pcm_s24le_planar"}, {"pcm_s32be", "pcm_s32be"},
      {"pcm_s32le", "pcm_s32le"}, {"pcm_s32le_planar", "pcm_s32le_planar"}, {"pcm_s8", "pcm_s8"},
      {"pcm_s8_planar", "pcm_s8_planar"}, {"pcm_u16be", "pcm_u16be"}, {"pcm_u16le", "pcm_u16le"},
      {"pcm_u24be", "pcm_u24be"}, {"pcm_u24le", "pcm_u24le"}, {"pcm_u32be", "pcm_u32be"},
      {"pcm_u32le", "pcm_u32le"}, {"pcm_u8", "pcm_u8"}, {"pcm_alaw", "pcm_alaw"}, {"pcm_mulaw", "pcm_mulaw"},
      {"ass", "ass"}, {"dvb_subtitle", "dvbsub"}, {"vobsub", "dvdsub"}, {"eia_608", "cc_dec"},
      {"pgs", "pgssub"}, {"jacosub", "jacosub"}, {"microdvd", "microdvd"}, {"mov_text", "mov_text"},
      {"mpl2", "mpl2"}, {"pjs", "pjs"}, {"realtext", "realtext"}, {"sami", "sami"}, {"ssa", "ssa"},
      {"stl", "stl"}, {"srt", "subrip"}, {"subviewer", "subviewer"}, {"text", "text"},
      {"vplayer", "vplayer"}, {"webvtt", "webvtt"}, {"xsub", "xsub"}, {"eac3", "eac3_mlw"},
      {"truehd", "truehd_mlw"}, {"mlp", "mlp_mlw"},
  };
  // Guards the list itself: a pair entered twice would collapse in the set and bring the size
  // below 77.
  ASSERT_EQ(expected.size(), 77u);
  std::set<std::pair<std::string, std::string>> actual;
  for (const CodecTableEntry& row : DecoderCodecTable()) {
    // Codec and implementation are both needed in the key, because one codec can have several
    // rows: av1 appears once with libdav1d and once with av1.
    if (!row.downloadable) actual.emplace(row.codec, row.implementation);
  }
  // Comparing whole sets fails in both directions, for a row that wrongly lost the flag and for
  // one that wrongly has it. Table order plays no part here.
  EXPECT_EQ(actual, expected);
}

TEST(CodecTablesTest, EncoderTableMatchesItsRows) {
  const auto table = EncoderCodecTable();
  ASSERT_EQ(table.size(), 49u);
  // These 23 names become rows 22 to 44, so their order in this array is the order the table must
  // have.
  const char* const pcm[] = {"pcm_f32be", "pcm_f32le", "pcm_f64be", "pcm_f64le", "pcm_s8", "pcm_s8_planar",
                             "pcm_s16be", "pcm_s16be_planar", "pcm_s16le", "pcm_s16le_planar", "pcm_s24be",
                             "pcm_s24le", "pcm_s24le_planar", "pcm_s32be", "pcm_s32le", "pcm_s32le_planar",
                             "pcm_u8", "pcm_u16be", "pcm_u16le", "pcm_u24be", "pcm_u24le", "pcm_u32be",
                             "pcm_u32le"};
  // Only h264, ac3, aac and mp3, rows 18 to 21, are downloadable among the encoders. Names are not
  // always the same as in the decoder table: the codec called dvb_subtitle there is dvbsub here.
  std::vector<ExpectedRow> rows = {
      {1, "flac", "flac", "flac", false, nullptr, nullptr},
      {2, "alac", "alac", "alac", false, nullptr, nullptr},
      {3, "vorbis", "libvorbis", "libvorbis", false, nullptr, nullptr},
      {4, "opus", "libopus", "libopus", false, nullptr, nullptr},
      {5, "mjpeg", "mjpeg", "mjpeg", false, nullptr, nullptr},
      {6, "png", "png", "png", false, nullptr, nullptr},
      {7, "rawvideo", "rawvideo", "rawvideo", false, nullptr, nullptr},
      {8, "wrapped_avframe", "wrapped_avframe", "wrapped_avframe", false, nullptr, nullptr},
      {9, "ass", "ass", "ass", false, nullptr, nullptr},
      {10, "dvbsub", "dvbsub", "dvbsub", false, nullptr, nullptr},
      {11, "vobsub", "dvdsub", "dvdsub", false, nullptr, nullptr},
      {12, "mov_text", "mov_text", "movtext", false, nullptr, nullptr},
      {13, "ssa", "ssa", "ssa", false, nullptr, nullptr},
      {14, "srt", "subrip", "subrip", false, nullptr, nullptr},
      {15, "text", "text", "text", false, nullptr, nullptr},
      {16, "webvtt", "webvtt", "webvtt", false, nullptr, nullptr},
      {17, "xsub", "xsub", "xsub", false, nullptr, nullptr},
      {18, "h264", "libx264", "libx264", true, nullptr, nullptr},
      {19, "ac3", "ac3", "ac3", true, nullptr, nullptr},
      {20, "aac", "aac", "aac", true, nullptr, nullptr},
      {21, "mp3", "libmp3lame", "libmp3lame", true, nullptr, nullptr},
  };
  // Counts on from the 21 rows above. After 23 names it has reached 45, which is where the numbers
  // written out below continue.
  int number = 22;
  for (const char* name : pcm) rows.push_back({number++, name, name, name, false, nullptr, nullptr});
  rows.push_back({45, "h264", "h264_vaapi", "h264_vaapi", false, nullptr, "vaapi"});
  rows.push_back({46, "hevc", "hevc_vaapi", "hevc_vaapi", false, nullptr, "vaapi"});
  rows.push_back({47, "h264", "h264_nvenc", "h264_nvenc", false, nullptr, "nvenc"});
  rows.push_back({48, "hevc", "hevc_nvenc", "hevc_nvenc", false, nullptr, "nvenc"});
  rows.push_back({49, "eac3", "eac3_mlw", "eac3_mlw", false, nullptr, "mlw"});
  // 21 rows, 23 pcm rows and 5 tagged rows make 49, the size of the table, so no table row goes
  // without an expectation.
  ASSERT_EQ(rows.size(), 49u);
  for (const ExpectedRow& expected : rows) ExpectRow(table[expected.row - 1], expected);
}

TEST(CodecTablesTest, HardwareDecoderTableMatchesItsRows) {
  const auto table = HardwareDecoderCodecTable();
  ASSERT_EQ(table.size(), 20u);
  // The vaapi row and the nvdec row for h264 must list the same profiles, so they share this text.
  const char* h264 = "constrained baseline,baseline,main,high";
  // Rows 1 to 10 carry the vaapi tag and rows 11 to 20 nvdec. The two av1 rows are the ones that
  // are not downloadable. Profile lists are separated by commas alone, so "main 10" with its space
  // is a single profile.
  const ExpectedRow rows[] = {
      {1, "h263", "h263_vaapi", "h263_vaapi", true, nullptr, "vaapi"},
      {2, "vc1", "vc1_vaapi", "vc1_vaapi", true, nullptr, "vaapi"},
      {3, "h264", "h264_vaapi", "h264_vaapi", true, h264, "vaapi"},
      {4, "mpeg2video", "mpeg2_vaapi", "mpeg2_vaapi", true, "simple,main", "vaapi"},
      {5, "vp8", "vp8_vaapi", "vp8_vaapi", true, nullptr, "vaapi"},
      {6, "vp9", "vp9_vaapi", "vp9_vaapi", true, nullptr, "vaapi"},
      {7, "mpeg4", "mpeg4_vaapi", "mpeg4_vaapi", true, nullptr, "vaapi"},
      {8, "wmv3", "wmv3_vaapi", "wmv3_vaapi", true, nullptr, "vaapi"},
      {9, "hevc", "hevc_vaapi", "hevc_vaapi", true, "main,main 10", "vaapi"},
      {10, "av1", "av1_vaapi", "av1_vaapi", false, "main", "vaapi"},
      {11, "vc1", "vc1_nvdec", "vc1_nvdec", true, nullptr, "nvdec"},
      {12, "vp8", "vp8_nvdec", "vp8_nvdec", true, nullptr, "nvdec"},
      {13, "vp9", "vp9_nvdec", "vp9_nvdec", true, nullptr, "nvdec"},
      {14, "wmv3", "wmv3_nvdec", "wmv3_nvdec", true, nullptr, "nvdec"},
      {15, "h264", "h264_nvdec", "h264_nvdec", true, h264, "nvdec"},
      {16, "hevc", "hevc_nvdec", "hevc_nvdec", true, "main,main 10", "nvdec"},
      {17, "mpeg1video", "mpeg1_nvdec", "mpeg1_nvdec", true, nullptr, "nvdec"},
      {18, "mpeg2video", "mpeg2_nvdec", "mpeg2_nvdec", true, "simple,main", "nvdec"},
      {19, "mpeg4", "mpeg4_nvdec", "mpeg4_nvdec", true, nullptr, "nvdec"},
      {20, "av1", "av1_nvdec", "av1_nvdec", false, "main", "nvdec"},
  };
  for (const ExpectedRow& expected : rows) ExpectRow(table[expected.row - 1], expected);
}

TEST(CodecTablesTest, CandidatesForOneCodecComeInTableOrder) {
  struct Case {
    CodecManagerType direction;
    std::string codec;
    std::vector<std::string> implementations;
  };
  // The order is what counts: aac_lc stands before the general aac, libdav1d before av1, and the
  // software h264 encoder before the two hardware ones. A codec in the wrong case has no
  // candidates at all.
  const Case cases[] = {
      {kCodecDecoder, "aac", {"aac_lc", "aac"}},
      {kCodecDecoder, "av1", {"libdav1d", "av1"}},
      {kCodecEncoder, "h264", {"libx264", "h264_vaapi", "h264_nvenc"}},
      {kCodecDecoder, "H264", {}},  // byte-exact
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    for (const CodecTableEntry& row : CodecTableFor(c.direction)) {
      if (c.codec == row.codec) found.emplace_back(row.implementation);
    }
    EXPECT_EQ(found, c.implementations) << c.codec;
  }
  // vc1image stands in the decoder table twice, at row 5 and again at row 243, which makes it a
  // good probe for the rule that the first row wins.
  const CodecTableEntry* vc1image = FindCodecRowByImplementation("vc1image", kCodecDecoder);
  ASSERT_NE(vc1image, nullptr);
  // Addresses are compared, not contents: the lookup must return a pointer into the table itself,
  // and the table must be the same storage on each call.
  EXPECT_EQ(vc1image, &DecoderCodecTable()[4]);
  // libx264 is known only as an encoder, so looking it up as a decoder gives null and callers have
  // to expect that.
  EXPECT_EQ(FindCodecRowByImplementation("libx264", kCodecDecoder), nullptr);
}

// The indexes answer what a scan of the table in order finds, for every
// name of either table in either direction and for names near them.
TEST(CodecTablesTest, IndexesAnswerAsTableScans) {
  // Near misses for an index: the empty name, a different case, a name cut short, one with a
  // character too many, a trailing space, and one longer than any real name.
  std::vector<std::string> names = {"", "H264", "h26", "h2645", "aac ", "no such codec at all, longer than any"};
  // Names from both directions go into one list and are later asked in each direction, so
  // encoder-only names such as libx264 also test the decoder index for a proper miss.
  for (const CodecManagerType direction : {kCodecDecoder, kCodecEncoder}) {
    for (const CodecTableEntry& row : CodecTableFor(direction)) {
      names.emplace_back(row.codec);
      names.emplace_back(row.implementation);
    }
  }
  for (const CodecManagerType direction : {kCodecDecoder, kCodecEncoder}) {
    const std::span<const CodecTableEntry> table = CodecTableFor(direction);
    for (const std::string& name : names) {
      // The scan collects all rows of the codec in table order but only the first row of the
      // implementation, the same two rules that the indexes must follow.
      std::vector<const CodecTableEntry*> withCodec;
      const CodecTableEntry* firstWithImplementation = nullptr;
      for (const CodecTableEntry& row : table) {
        if (name == row.codec) withCodec.push_back(&row);
        if (!firstWithImplementation && name == row.implementation) firstWithImplementation = &row;
      }
      const auto found = CodecRowsForCodec(name, direction);
      // The vectors hold row addresses, so this checks order and identity together: an index
      // returning equal rows in another order, or copies of them, would fail. For an unknown name
      // both sides are empty.
      EXPECT_EQ(std::vector<const CodecTableEntry*>(found.begin(), found.end()), withCodec)
          << name << " " << static_cast<int>(direction);
      EXPECT_EQ(FindCodecRowByImplementation(name, direction), firstWithImplementation)
          << name << " " << static_cast<int>(direction);
    }
  }
}

TEST(CodecTablesTest, ModuleFileNames) {
  struct Case {
    const char* implementation;
    CodecManagerType direction;
    const char* fileName;
  };
  // The file name is "lib", the module, the direction and ".so". It uses the module column, not
  // the implementation, so mov_text becomes libmovtext_decoder.so. A module that already starts
  // with lib gets the prefix again, as in liblibx264_encoder.so. An implementation unknown in that
  // direction yields just "lib.so", without a direction suffix.
  const Case cases[] = {
      {"mov_text", kCodecDecoder, "libmovtext_decoder.so"},
      {"msmpeg4", kCodecDecoder, "libmsmpeg4v3_decoder.so"},
      {"cc_dec", kCodecDecoder, "libccaption_decoder.so"},
      {"libx264", kCodecEncoder, "liblibx264_encoder.so"},
      {"h264", kCodecDecoder, "libh264_decoder.so"},
      {"aac_lc", kCodecDecoder, "libaac_lc_decoder.so"},
      {"libx264", kCodecDecoder, "lib.so"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodecModuleFileName(c.implementation, c.direction), c.fileName) << c.implementation;
  }
  // The empty module name is how an unknown implementation is reported; there is no exception, so
  // callers have to test for it.
  EXPECT_EQ(CodecModuleName("libx264", kCodecDecoder), "");
}

TEST(CodecTablesTest, ProfileListsAndFallbackTags) {
  // Index 2 is row 3 of the hardware decoders, h264 through vaapi, whose list is "constrained
  // baseline,baseline,main,high".
  const CodecTableEntry& h264 = HardwareDecoderCodecTable()[2];
  EXPECT_TRUE(CodecRowListsProfile(h264, "constrained baseline"));
  EXPECT_TRUE(CodecRowListsProfile(h264, "high"));
  // Entries match whole and byte for byte: "High" differs in case, and "base" is only the start of
  // "baseline", so a plain substring search would wrongly accept it. The empty profile is not
  // listed either.
  EXPECT_FALSE(CodecRowListsProfile(h264, "High"));
  EXPECT_FALSE(CodecRowListsProfile(h264, "base"));
  EXPECT_FALSE(CodecRowListsProfile(h264, ""));
  EXPECT_TRUE(IsCodecFallbackTag("mlw"));
  EXPECT_TRUE(IsCodecFallbackTag("mediacodecndk"));
  EXPECT_FALSE(IsCodecFallbackTag("vaapi"));
  // The size check closes the set: the two tags accepted above are all there are. None of the
  // tables compared above uses mediacodecndk, so this is the one place that pins it.
  EXPECT_EQ(CodecFallbackTags().size(), 2u);
}

// The codec choice asks about the row it holds, the module checks about the
// first row of an implementation: rows that share one must agree.
TEST(CodecTablesTest, RowsSharingAnImplementationShareItsModuleAndDownload) {
  for (const CodecManagerType direction : {kCodecDecoder, kCodecEncoder}) {
    for (const CodecTableEntry& row : CodecTableFor(direction)) {
      // For most rows this finds the row itself. The check matters where an implementation
      // repeats: rows 270 and 271, codecs 8svx_exp and 8svx_fib, both use eightsvx_exp, so a
      // lookup made for the second returns the first.
      const CodecTableEntry* first = FindCodecRowByImplementation(row.implementation, direction);
      // Fatal because the next two lines read through the pointer.
      ASSERT_NE(first, nullptr) << row.implementation;
      // If these differed, the file looked for on disk could belong to a different module than the
      // row that was chosen, or a download could be refused for a row that permits it.
      EXPECT_STREQ(first->module, row.module) << row.implementation;
      EXPECT_EQ(first->downloadable, row.downloadable) << row.implementation;
    }
  }
}
