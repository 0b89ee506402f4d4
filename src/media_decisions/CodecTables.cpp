// The rows of the decoder, encoder and hardware decoder tables.
#include "media_decisions/CodecTables.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// Columns in order: codec, whether the module is downloadable, implementation, module, accepted
// profiles and a tag. Order matters among the rows of one codec, since look-ups return them in
// table order: "aac" offers "aac_lc" before "aac", and "av1" offers "libdav1d" before "av1".
// Implementation and module often agree but need not: "cc_dec" lives in module "ccaption". Two
// codecs may share one implementation, as "8svx_exp" and "8svx_fib" do; such rows must agree in
// module and download flag, because a look-up by implementation sees only the first.
const CodecTableEntry kDecoderRows[] = {
    {"aac", true, "aac_lc", "aac_lc", "lc", nullptr},
    {"h264", true, "h264", "h264", nullptr, nullptr},
    {"hevc", true, "hevc", "hevc", nullptr, nullptr},
    {"vc1", true, "vc1", "vc1", nullptr, nullptr},
    {"vc1image", true, "vc1image", "vc1image", nullptr, nullptr},
    {"mpeg1video", true, "mpeg1video", "mpeg1video", nullptr, nullptr},
    {"mpeg2video", true, "mpeg2video", "mpeg2video", nullptr, nullptr},
    {"mpeg4", true, "mpeg4", "mpeg4", nullptr, nullptr},
    {"msmpeg4v1", true, "msmpeg4v1", "msmpeg4v1", nullptr, nullptr},
    {"msmpeg4v2", true, "msmpeg4v2", "msmpeg4v2", nullptr, nullptr},
    {"msmpeg4v3", true, "msmpeg4", "msmpeg4v3", nullptr, nullptr},
    {"aac", true, "aac", "aac", nullptr, nullptr},
    {"aac_latm", true, "aac_latm", "aac_latm", nullptr, nullptr},
    {"dca", true, "dca", "dca", nullptr, nullptr},
    {"mp3", true, "mp3", "mp3", nullptr, nullptr},
    {"ac3", true, "ac3", "ac3", nullptr, nullptr},
    {"png", false, "png", "png", nullptr, nullptr},
    {"apng", false, "apng", "apng", nullptr, nullptr},
    {"bmp", false, "bmp", "bmp", nullptr, nullptr},
    {"mjpeg", false, "mjpeg", "mjpeg", nullptr, nullptr},
    {"thp", false, "thp", "thp", nullptr, nullptr},
    {"gif", false, "gif", "gif", nullptr, nullptr},
    {"vp8", true, "vp8", "vp8", nullptr, nullptr},
    {"vp9", true, "vp9", "vp9", nullptr, nullptr},
    {"webp", true, "webp", "webp", nullptr, nullptr},
    {"dirac", false, "dirac", "dirac", nullptr, nullptr},
    {"ffv1", false, "ffv1", "ffv1", nullptr, nullptr},
    {"ffvhuff", false, "ffvhuff", "ffvhuff", nullptr, nullptr},
    {"huffyuv", false, "huffyuv", "huffyuv", nullptr, nullptr},
    {"av1", false, "libdav1d", "libdav1d", nullptr, nullptr},
    {"av1", false, "av1", "av1", nullptr, nullptr},
    {"rawvideo", false, "rawvideo", "rawvideo", nullptr, nullptr},
    {"012v", false, "zero12v", "zero12v", nullptr, nullptr},
    {"ayuv", false, "ayuv", "ayuv", nullptr, nullptr},
    {"r210", false, "r210", "r210", nullptr, nullptr},
    {"v210", false, "v210", "v210", nullptr, nullptr},
    {"v210x", false, "v210x", "v210x", nullptr, nullptr},
    {"v308", false, "v308", "v308", nullptr, nullptr},
    {"v408", false, "v408", "v408", nullptr, nullptr},
    {"v410", false, "v410", "v410", nullptr, nullptr},
    {"y41p", false, "y41p", "y41p", nullptr, nullptr},
    {"yuv4", false, "yuv4", "yuv4", nullptr, nullptr},
    {"ansi", false, "ansi", "ansi", nullptr, nullptr},
    {"alac", false, "alac", "alac", nullptr, nullptr},
    {"flac", false, "flac", "flac", nullptr, nullptr},
    {"vorbis", false, "vorbis", "vorbis", nullptr, nullptr},
    {"opus", false, "opus", "opus", nullptr, nullptr},
    {"pcm_f32be", false, "pcm_f32be", "pcm_f32be", nullptr, nullptr},
    {"pcm_f32le", false, "pcm_f32le", "pcm_f32le", nullptr, nullptr},
    {"pcm_f64be", false, "pcm_f64be", "pcm_f64be", nullptr, nullptr},
    {"pcm_f64le", false, "pcm_f64le", "pcm_f64le", nullptr, nullptr},
    {"pcm_lxf", false, "pcm_lxf", "pcm_lxf", nullptr, nullptr},
    {"pcm_s16be", false, "pcm_s16be", "pcm_s16be", nullptr, nullptr},
    {"pcm_s16be_planar", false, "pcm_s16be_planar", "pcm_s16be_planar", nullptr, nullptr},
    {"pcm_s16le", false, "pcm_s16le", "pcm_s16le", nullptr, nullptr},
    {"pcm_s16le_planar", false, "pcm_s16le_planar", "pcm_s16le_planar", nullptr, nullptr},
    {"pcm_s24be", false, "pcm_s24be", "pcm_s24be", nullptr, nullptr},
    {"pcm_s24le", false, "pcm_s24le", "pcm_s24le", nullptr, nullptr},
    {"pcm_s24le_planar", false, "pcm_s24le_planar", "pcm_s24le_planar", nullptr, nullptr},
    {"pcm_s32be", false, "pcm_s32be", "pcm_s32be", nullptr, nullptr},
    {"pcm_s32le", false, "pcm_s32le", "pcm_s32le", nullptr, nullptr},
    {"pcm_s32le_planar", false, "pcm_s32le_planar", "pcm_s32le_planar", nullptr, nullptr},
    {"pcm_s8", false, "pcm_s8", "pcm_s8", nullptr, nullptr},
    {"pcm_s8_planar", false, "pcm_s8_planar", "pcm_s8_planar", nullptr, nullptr},
    {"pcm_u16be", false, "pcm_u16be", "pcm_u16be", nullptr, nullptr},
    {"pcm_u16le", false, "pcm_u16le", "pcm_u16le", nullptr, nullptr},
    {"pcm_u24be", false, "pcm_u24be", "pcm_u24be", nullptr, nullptr},
    {"pcm_u24le", false, "pcm_u24le", "pcm_u24le", nullptr, nullptr},
    {"pcm_u32be", false, "pcm_u32be", "pcm_u32be", nullptr, nullptr},
    {"pcm_u32le", false, "pcm_u32le", "pcm_u32le", nullptr, nullptr},
    {"pcm_u8", false, "pcm_u8", "pcm_u8", nullptr, nullptr},
    {"pcm_alaw", false, "pcm_alaw", "pcm_alaw", nullptr, nullptr},
    {"pcm_mulaw", false, "pcm_mulaw", "pcm_mulaw", nullptr, nullptr},
    {"ass", false, "ass", "ass", nullptr, nullptr},
    {"dvb_subtitle", false, "dvbsub", "dvbsub", nullptr, nullptr},
    {"vobsub", false, "dvdsub", "dvdsub", nullptr, nullptr},
    {"eia_608", false, "cc_dec", "ccaption", nullptr, nullptr},
    {"pgs", false, "pgssub", "pgssub", nullptr, nullptr},
    {"jacosub", false, "jacosub", "jacosub", nullptr, nullptr},
    {"dvb_teletext", true, "libzvbi_teletext", "libzvbi_teletext", nullptr, nullptr},
    {"microdvd", false, "microdvd", "microdvd", nullptr, nullptr},
    {"mov_text", false, "mov_text", "movtext", nullptr, nullptr},
    {"mpl2", false, "mpl2", "mpl2", nullptr, nullptr},
    {"pjs", false, "pjs", "pjs", nullptr, nullptr},
    {"realtext", false, "realtext", "realtext", nullptr, nullptr},
    {"sami", false, "sami", "sami", nullptr, nullptr},
    {"ssa", false, "ssa", "ssa", nullptr, nullptr},
    {"stl", false, "stl", "stl", nullptr, nullptr},
    {"srt", false, "subrip", "subrip", nullptr, nullptr},
    {"subviewer", false, "subviewer", "subviewer", nullptr, nullptr},
    {"subviewer1", true, "subviewer1", "subviewer1", nullptr, nullptr},
    {"text", false, "text", "text", nullptr, nullptr},
    {"vplayer", false, "vplayer", "vplayer", nullptr, nullptr},
    {"webvtt", false, "webvtt", "webvtt", nullptr, nullptr},
    {"xsub", false, "xsub", "xsub", nullptr, nullptr},
    {"4xm", true, "fourxm", "fourxm", nullptr, nullptr},
    {"8bps", true, "eightbps", "eightbps", nullptr, nullptr},
    {"aasc", true, "aasc", "aasc", nullptr, nullptr},
    {"aic", true, "aic", "aic", nullptr, nullptr},
    {"alias_pix", true, "alias_pix", "alias_pix", nullptr, nullptr},
    {"amv", true, "amv", "amv", nullptr, nullptr},
    {"anm", true, "anm", "anm", nullptr, nullptr},
    {"asv1", true, "asv1", "asv1", nullptr, nullptr},
    {"asv2", true, "asv2", "asv2", nullptr, nullptr},
    {"aura", true, "aura", "aura", nullptr, nullptr},
    {"aura2", true, "aura2", "aura2", nullptr, nullptr},
    {"avrn", true, "avrn", "avrn", nullptr, nullptr},
    {"avrp", true, "avrp", "avrp", nullptr, nullptr},
    {"avs", true, "avs", "avs", nullptr, nullptr},
    {"avui", true, "avui", "avui", nullptr, nullptr},
    {"bethsoftvid", true, "bethsoftvid", "bethsoftvid", nullptr, nullptr},
    {"bfi", true, "bfi", "bfi", nullptr, nullptr},
    {"binkvideo", true, "bink", "bink", nullptr, nullptr},
    {"bintext", true, "bintext", "bintext", nullptr, nullptr},
    {"bmv_video", true, "bmv_video", "bmv_video", nullptr, nullptr},
    {"brender_pix", true, "brender_pix", "brender_pix", nullptr, nullptr},
    {"c93", true, "c93", "c93", nullptr, nullptr},
    {"cavs", true, "cavs", "cavs", nullptr, nullptr},
    {"cdgraphics", true, "cdgraphics", "cdgraphics", nullptr, nullptr},
    {"cdxl", true, "cdxl", "cdxl", nullptr, nullptr},
    {"cfhd", true, "cfhd", "cfhd", nullptr, nullptr},
    {"cinepak", true, "cinepak", "cinepak", nullptr, nullptr},
    {"cljr", true, "cljr", "cljr", nullptr, nullptr},
    {"cllc", true, "cllc", "cllc", nullptr, nullptr},
    {"cmv", true, "eacmv", "eacmv", nullptr, nullptr},
    {"cpia", true, "cpia", "cpia", nullptr, nullptr},
    {"cscd", true, "cscd", "cscd", nullptr, nullptr},
    {"cyuv", true, "cyuv", "cyuv", nullptr, nullptr},
    {"dds", true, "dds", "dds", nullptr, nullptr},
    {"dfa", true, "dfa", "dfa", nullptr, nullptr},
    {"dnxhd", true, "dnxhd", "dnxhd", nullptr, nullptr},
    {"dpx", true, "dpx", "dpx", nullptr, nullptr},
    {"dsicinvideo", true, "dsicinvideo", "dsicinvideo", nullptr, nullptr},
    {"dvvideo", true, "dvvideo", "dvvideo", nullptr, nullptr},
    {"dxa", true, "dxa", "dxa", nullptr, nullptr},
    {"dxtory", true, "dxtory", "dxtory", nullptr, nullptr},
    {"dxv", true, "dxv", "dxv", nullptr, nullptr},
    {"escape124", true, "escape124", "escape124", nullptr, nullptr},
    {"escape130", true, "escape130", "escape130", nullptr, nullptr},
    {"exr", true, "exr", "exr", nullptr, nullptr},
    {"fic", true, "fic", "fic", nullptr, nullptr},
    {"flashsv", true, "flashsv", "flashsv", nullptr, nullptr},
    {"flashsv2", true, "flashsv2", "flashsv2", nullptr, nullptr},
    {"flic", true, "flic", "flic", nullptr, nullptr},
    {"flv1", true, "flv", "flv", nullptr, nullptr},
    {"fraps", true, "fraps", "fraps", nullptr, nullptr},
    {"frwu", true, "frwu", "frwu", nullptr, nullptr},
    {"g2m", true, "g2m", "g2m", nullptr, nullptr},
    {"h261", true, "h261", "h261", nullptr, nullptr},
    {"h263", true, "h263", "h263", nullptr, nullptr},
    {"h263i", true, "h263i", "h263i", nullptr, nullptr},
    {"h263p", true, "h263p", "h263p", nullptr, nullptr},
    {"hap", true, "hap", "hap", nullptr, nullptr},
    {"hnm4video", true, "hnm4_video", "hnm4_video", nullptr, nullptr},
    {"hq_hqa", true, "hq_hqa", "hq_hqa", nullptr, nullptr},
    {"hqx", true, "hqx", "hqx", nullptr, nullptr},
    {"idcin", true, "idcinvideo", "idcin", nullptr, nullptr},
    {"idf", true, "idf", "idf", nullptr, nullptr},
    {"iff_ilbm", true, "iff", "iff_ilbm", nullptr, nullptr},
    {"indeo2", true, "indeo2", "indeo2", nullptr, nullptr},
    {"indeo3", true, "indeo3", "indeo3", nullptr, nullptr},
    {"indeo4", true, "indeo4", "indeo4", nullptr, nullptr},
    {"indeo5", true, "indeo5", "indeo5", nullptr, nullptr},
    {"interplayvideo", true, "interplay_video", "interplay_video", nullptr, nullptr},
    {"jpeg2000", true, "jpeg2000", "jpeg2000", nullptr, nullptr},
    {"jpegls", true, "jpegls", "jpegls", nullptr, nullptr},
    {"jv", true, "jv", "jv", nullptr, nullptr},
    {"kgv1", true, "kgv1", "kgv1", nullptr, nullptr},
    {"kmvc", true, "kmvc", "kmvc", nullptr, nullptr},
    {"lagarith", true, "lagarith", "lagarith", nullptr, nullptr},
    {"loco", true, "loco", "loco", nullptr, nullptr},
    {"mad", true, "eamad", "eamad", nullptr, nullptr},
    {"mdec", true, "mdec", "mdec", nullptr, nullptr},
    {"mimic", true, "mimic", "mimic", nullptr, nullptr},
    {"mjpegb", true, "mjpegb", "mjpegb", nullptr, nullptr},
    {"mmvideo", true, "mmvideo", "mmvideo", nullptr, nullptr},
    {"motionpixels", true, "motionpixels", "motionpixels", nullptr, nullptr},
    {"msa1", true, "msa1", "msa1", nullptr, nullptr},
    {"msrle", true, "msrle", "msrle", nullptr, nullptr},
    {"mss1", true, "mss1", "mss1", nullptr, nullptr},
    {"mss2", true, "mss2", "mss2", nullptr, nullptr},
    {"msvideo1", true, "msvideo1", "msvideo1", nullptr, nullptr},
    {"mszh", true, "mszh", "mszh", nullptr, nullptr},
    {"mts2", true, "mts2", "mts2", nullptr, nullptr},
    {"mvc1", true, "mvc1", "mvc1", nullptr, nullptr},
    {"mvc2", true, "mvc2", "mvc2", nullptr, nullptr},
    {"mxpeg", true, "mxpeg", "mxpeg", nullptr, nullptr},
    {"nuv", true, "nuv", "nuv", nullptr, nullptr},
    {"paf_video", true, "paf_video", "paf_video", nullptr, nullptr},
    {"pam", true, "pam", "pam", nullptr, nullptr},
    {"pbm", true, "pbm", "pbm", nullptr, nullptr},
    {"pcx", true, "pcx", "pcx", nullptr, nullptr},
    {"pgm", true, "pgm", "pgm", nullptr, nullptr},
    {"pgmyuv", true, "pgmyuv", "pgmyuv", nullptr, nullptr},
    {"pictor", true, "pictor", "pictor", nullptr, nullptr},
    {"ppm", true, "ppm", "ppm", nullptr, nullptr},
    {"prores", true, "prores", "prores", nullptr, nullptr},
    {"ptx", true, "ptx", "ptx", nullptr, nullptr},
    {"qdraw", true, "qdraw", "qdraw", nullptr, nullptr},
    {"qpeg", true, "qpeg", "qpeg", nullptr, nullptr},
    {"qtrle", true, "qtrle", "qtrle", nullptr, nullptr},
    {"r10k", true, "r10k", "r10k", nullptr, nullptr},
    {"rl2", true, "rl2", "rl2", nullptr, nullptr},
    {"roq", true, "roqvideo", "roq", nullptr, nullptr},
    {"rpza", true, "rpza", "rpza", nullptr, nullptr},
    {"rscc", true, "rscc", "rscc", nullptr, nullptr},
    {"rv10", true, "rv10", "rv10", nullptr, nullptr},
    {"rv20", true, "rv20", "rv20", nullptr, nullptr},
    {"rv30", true, "rv30", "rv30", nullptr, nullptr},
    {"rv40", true, "rv40", "rv40", nullptr, nullptr},
    {"sanm", true, "sanm", "sanm", nullptr, nullptr},
    {"screenpresso", true, "screenpresso", "screenpresso", nullptr, nullptr},
    {"sgi", true, "sgi", "sgi", nullptr, nullptr},
    {"sgirle", true, "sgirle", "sgirle", nullptr, nullptr},
    {"smackvideo", true, "smackvid", "smacker", nullptr, nullptr},
    {"smc", true, "smc", "smc", nullptr, nullptr},
    {"smvjpeg", true, "smvjpeg", "smvjpeg", nullptr, nullptr},
    {"snow", true, "snow", "snow", nullptr, nullptr},
    {"sp5x", true, "sp5x", "sp5x", nullptr, nullptr},
    {"sunrast", true, "sunrast", "sunrast", nullptr, nullptr},
    {"svq1", true, "svq1", "svq1", nullptr, nullptr},
    {"svq3", true, "svq3", "svq3", nullptr, nullptr},
    {"targa", true, "targa", "targa", nullptr, nullptr},
    {"targa_y216", true, "targa_y216", "targa_y216", nullptr, nullptr},
    {"tdsc", true, "tdsc", "tdsc", nullptr, nullptr},
    {"tgq", true, "eatgq", "eatgq", nullptr, nullptr},
    {"tgv", true, "eatgv", "eatgv", nullptr, nullptr},
    {"theora", true, "theora", "theora", nullptr, nullptr},
    {"tiertexseqvideo", true, "tiertexseqvideo", "tiertexseqvideo", nullptr, nullptr},
    {"tiff", true, "tiff", "tiff", nullptr, nullptr},
    {"tmv", true, "tmv", "tmv", nullptr, nullptr},
    {"tqi", true, "eatqi", "eatqi", nullptr, nullptr},
    {"truemotion1", true, "truemotion1", "truemotion1", nullptr, nullptr},
    {"truemotion2", true, "truemotion2", "truemotion2", nullptr, nullptr},
    {"truemotion2rt", true, "truemotion2rt", "truemotion2rt", nullptr, nullptr},
    {"tscc", true, "camtasia", "tscc", nullptr, nullptr},
    {"tscc2", true, "tscc2", "tscc2", nullptr, nullptr},
    {"txd", true, "txd", "txd", nullptr, nullptr},
    {"ulti", true, "ultimotion", "ulti", nullptr, nullptr},
    {"utvideo", true, "utvideo", "utvideo", nullptr, nullptr},
    {"vb", true, "vb", "vb", nullptr, nullptr},
    {"vble", true, "vble", "vble", nullptr, nullptr},
    {"vc1image", true, "vc1image", "vc1image", nullptr, nullptr},
    {"vcr1", true, "vcr1", "vcr1", nullptr, nullptr},
    {"vixl", true, "xl", "xl", nullptr, nullptr},
    {"vmdvideo", true, "vmdvideo", "vmdvideo", nullptr, nullptr},
    {"vmnc", true, "vmnc", "vmnc", nullptr, nullptr},
    {"vp3", true, "vp3", "vp3", nullptr, nullptr},
    {"vp5", true, "vp5", "vp5", nullptr, nullptr},
    {"vp6", true, "vp6", "vp6", nullptr, nullptr},
    {"vp6a", true, "vp6a", "vp6a", nullptr, nullptr},
    {"vp6f", true, "vp6f", "vp6f", nullptr, nullptr},
    {"vp7", true, "vp7", "vp7", nullptr, nullptr},
    {"wmv1", true, "wmv1", "wmv1", nullptr, nullptr},
    {"wmv2", true, "wmv2", "wmv2", nullptr, nullptr},
    {"wmv3", true, "wmv3", "wmv3", nullptr, nullptr},
    {"wmv3image", true, "wmv3image", "wmv3image", nullptr, nullptr},
    {"wnv1", true, "wnv1", "wnv1", nullptr, nullptr},
    {"ws_vqa", true, "vqavideo", "vqa", nullptr, nullptr},
    {"xan_wc3", true, "xan_wc3", "xan_wc3", nullptr, nullptr},
    {"xan_wc4", true, "xan_wc4", "xan_wc4", nullptr, nullptr},
    {"xbin", true, "xbin", "xbin", nullptr, nullptr},
    {"xbm", true, "xbm", "xbm", nullptr, nullptr},
    {"xface", true, "xface", "xface", nullptr, nullptr},
    {"xwd", true, "xwd", "xwd", nullptr, nullptr},
    {"yop", true, "yop", "yop", nullptr, nullptr},
    {"zerocodec", true, "zerocodec", "zerocodec", nullptr, nullptr},
    {"zlib", true, "zlib", "zlib", nullptr, nullptr},
    {"zmbv", true, "zmbv", "zmbv", nullptr, nullptr},
    {"8svx_exp", true, "eightsvx_exp", "eightsvx_exp", nullptr, nullptr},
    {"8svx_fib", true, "eightsvx_exp", "eightsvx_exp", nullptr, nullptr},
    {"adpcm_4xm", true, "adpcm_4xm", "adpcm_4xm", nullptr, nullptr},
    {"adpcm_adx", true, "adpcm_adx", "adpcm_adx", nullptr, nullptr},
    {"adpcm_afc", true, "adpcm_afc", "adpcm_afc", nullptr, nullptr},
    {"adpcm_aica", true, "adpcm_aica", "adpcm_aica", nullptr, nullptr},
    {"adpcm_ct", true, "adpcm_ct", "adpcm_ct", nullptr, nullptr},
    {"adpcm_dtk", true, "adpcm_dtk", "adpcm_dtk", nullptr, nullptr},
    {"adpcm_ea", true, "adpcm_ea", "adpcm_ea", nullptr, nullptr},
    {"adpcm_ea_maxis_xa", true, "adpcm_ea_maxis_xa", "adpcm_ea_maxis_xa", nullptr, nullptr},
    {"adpcm_ea_r1", true, "adpcm_ea_r1", "adpcm_ea_r1", nullptr, nullptr},
    {"adpcm_ea_r2", true, "adpcm_ea_r2", "adpcm_ea_r2", nullptr, nullptr},
    {"adpcm_ea_r3", true, "adpcm_ea_r3", "adpcm_ea_r3", nullptr, nullptr},
    {"adpcm_ea_xas", true, "adpcm_ea_xas", "adpcm_ea_xas", nullptr, nullptr},
    {"adpcm_ima_dat4", true, "adpcm_ima_dat4", "adpcm_ima_dat4", nullptr, nullptr},
    {"adpcm_g722", true, "g722", "adpcm_g722", nullptr, nullptr},
    {"adpcm_g726", true, "g726", "adpcm_g726", nullptr, nullptr},
    {"adpcm_g726le", true, "g726le", "adpcm_g726le", nullptr, nullptr},
    {"adpcm_ima_amv", true, "adpcm_ima_amv", "adpcm_ima_amv", nullptr, nullptr},
    {"adpcm_ima_apc", true, "adpcm_ima_apc", "adpcm_ima_apc", nullptr, nullptr},
    {"adpcm_ima_dk3", true, "adpcm_ima_dk3", "adpcm_ima_dk3", nullptr, nullptr},
    {"adpcm_ima_dk4", true, "adpcm_ima_dk4", "adpcm_ima_dk4", nullptr, nullptr},
    {"adpcm_ima_ea_eacs", true, "adpcm_ima_ea_eacs", "adpcm_ima_ea_eacs", nullptr, nullptr},
    {"adpcm_ima_ea_sead", true, "adpcm_ima_ea_sead", "adpcm_ima_ea_sead", nullptr, nullptr},
    {"adpcm_ima_iss", true, "adpcm_ima_iss", "adpcm_ima_iss", nullptr, nullptr},
    {"adpcm_ima_oki", true, "adpcm_ima_oki", "adpcm_ima_oki", nullptr, nullptr},
    {"adpcm_ima_qt", true, "adpcm_ima_qt", "adpcm_ima_qt", nullptr, nullptr},
    {"adpcm_ima_rad", true, "adpcm_ima_rad", "adpcm_ima_rad", nullptr, nullptr},
    {"adpcm_ima_smjpeg", true, "adpcm_ima_smjpeg", "adpcm_ima_smjpeg", nullptr, nullptr},
    {"adpcm_ima_wav", true, "adpcm_ima_wav", "adpcm_ima_wav", nullptr, nullptr},
    {"adpcm_ima_ws", true, "adpcm_ima_ws", "adpcm_ima_ws", nullptr, nullptr},
    {"adpcm_ms", true, "adpcm_ms", "adpcm_ms", nullptr, nullptr},
    {"adpcm_psx", true, "adpcm_psx", "adpcm_psx", nullptr, nullptr},
    {"adpcm_sbpro_2", true, "adpcm_sbpro_2", "adpcm_sbpro_2", nullptr, nullptr},
    {"adpcm_sbpro_3", true, "adpcm_sbpro_3", "adpcm_sbpro_3", nullptr, nullptr},
    {"adpcm_sbpro_4", true, "adpcm_sbpro_4", "adpcm_sbpro_4", nullptr, nullptr},
    {"adpcm_swf", true, "adpcm_swf", "adpcm_swf", nullptr, nullptr},
    {"adpcm_thp", true, "adpcm_thp", "adpcm_thp", nullptr, nullptr},
    {"adpcm_thp_le", true, "adpcm_thp_le", "adpcm_thp_le", nullptr, nullptr},
    {"adpcm_vima", true, "adpcm_vima", "adpcm_vima", nullptr, nullptr},
    {"adpcm_xa", true, "adpcm_xa", "adpcm_xa", nullptr, nullptr},
    {"adpcm_yamaha", true, "adpcm_yamaha", "adpcm_yamaha", nullptr, nullptr},
    {"amr_nb", true, "amrnb", "amrnb", nullptr, nullptr},
    {"amr_wb", true, "amrwb", "amrwb", nullptr, nullptr},
    {"ape", true, "ape", "ape", nullptr, nullptr},
    {"atrac1", true, "atrac1", "atrac1", nullptr, nullptr},
    {"atrac3", true, "atrac3", "atrac3", nullptr, nullptr},
    {"atrac3p", true, "atrac3plus", "atrac3p", nullptr, nullptr},
    {"avc", true, "on2avc", "on2avc", nullptr, nullptr},
    {"binkaudio_dct", true, "binkaudio_dct", "binkaudio_dct", nullptr, nullptr},
    {"binkaudio_rdft", true, "binkaudio_rdft", "binkaudio_rdft", nullptr, nullptr},
    {"bmv_audio", true, "bmv_audio", "bmv_audio", nullptr, nullptr},
    {"comfortnoise", true, "comfortnoise", "comfortnoise", nullptr, nullptr},
    {"cook", true, "cook", "cook", nullptr, nullptr},
    {"dsd_lsbf", true, "dsd_lsbf", "dsd_lsbf", nullptr, nullptr},
    {"dsd_lsbf_planar", true, "dsd_lsbf_planar", "dsd_lsbf_planar", nullptr, nullptr},
    {"dsd_msbf", true, "dsd_msbf", "dsd_msbf", nullptr, nullptr},
    {"dsd_msbf_planar", true, "dsd_msbf_planar", "dsd_msbf_planar", nullptr, nullptr},
    {"dsicinaudio", true, "dsicinaudio", "dsicinaudio", nullptr, nullptr},
    {"dss_sp", true, "dss_sp", "dss_sp", nullptr, nullptr},
    {"dvaudio", true, "dvaudio", "dvaudio", nullptr, nullptr},
    {"evrc", true, "evrc", "evrc", nullptr, nullptr},
    {"g723_1", true, "g723_1", "g723_1", nullptr, nullptr},
    {"g729", true, "g729", "g729", nullptr, nullptr},
    {"gsm", true, "gsm", "gsm", nullptr, nullptr},
    {"gsm_ms", true, "gsm_ms", "gsm_ms", nullptr, nullptr},
    {"iac", true, "iac", "iac", nullptr, nullptr},
    {"imc", true, "imc", "imc", nullptr, nullptr},
    {"interplay_dpcm", true, "interplay_dpcm", "interplay_dpcm", nullptr, nullptr},
    {"interplayacm", true, "interplay_acm", "interplay_acm", nullptr, nullptr},
    {"mace3", true, "mace3", "mace3", nullptr, nullptr},
    {"mace6", true, "mace6", "mace6", nullptr, nullptr},
    {"metasound", true, "metasound", "metasound", nullptr, nullptr},
    {"mp1", true, "mp1", "mp1", nullptr, nullptr},
    {"mp2", true, "mp2", "mp2", nullptr, nullptr},
    {"mp3adu", true, "mp3adu", "mp3adu", nullptr, nullptr},
    {"mp3on4", true, "mp3on4", "mp3on4", nullptr, nullptr},
    {"mp4als", true, "als", "als", nullptr, nullptr},
    {"musepack7", true, "mpc7", "mpc7", nullptr, nullptr},
    {"musepack8", true, "mpc8", "mpc8", nullptr, nullptr},
    {"nellymoser", true, "nellymoser", "nellymoser", nullptr, nullptr},
    {"paf_audio", true, "paf_audio", "paf_audio", nullptr, nullptr},
    {"pcm_bluray", true, "pcm_bluray", "pcm_bluray", nullptr, nullptr},
    {"pcm_dvd", true, "pcm_dvd", "pcm_dvd", nullptr, nullptr},
    {"qcelp", true, "qcelp", "qcelp", nullptr, nullptr},
    {"qdm2", true, "qdm2", "qdm2", nullptr, nullptr},
    {"ra_144", true, "real_144", "ra_144", nullptr, nullptr},
    {"ra_288", true, "real_288", "ra_288", nullptr, nullptr},
    {"ralf", true, "ralf", "ralf", nullptr, nullptr},
    {"roq_dpcm", true, "roq_dpcm", "roq_dpcm", nullptr, nullptr},
    {"s302m", true, "s302m", "s302m", nullptr, nullptr},
    {"sdx2_dpcm", true, "sdx2_dpcm", "sdx2_dpcm", nullptr, nullptr},
    {"shorten", true, "shorten", "shorten", nullptr, nullptr},
    {"sipr", true, "sipr", "sipr", nullptr, nullptr},
    {"smackaudio", true, "smackaud", "smackaud", nullptr, nullptr},
    {"sol_dpcm", true, "sol_dpcm", "sol_dpcm", nullptr, nullptr},
    {"sonic", true, "sonic", "sonic", nullptr, nullptr},
    {"tak", true, "tak", "tak", nullptr, nullptr},
    {"truespeech", true, "truespeech", "truespeech", nullptr, nullptr},
    {"tta", true, "tta", "tta", nullptr, nullptr},
    {"twinvq", true, "twinvq", "twinvq", nullptr, nullptr},
    {"vmdaudio", true, "vmdaudio", "vmdaudio", nullptr, nullptr},
    {"wavesynth", true, "ffwavesynth", "ffwavesynth", nullptr, nullptr},
    {"wavpack", true, "wavpack", "wavpack", nullptr, nullptr},
    {"westwood_snd1", true, "ws_snd1", "ws_snd1", nullptr, nullptr},
    {"wmalossless", true, "wmalossless", "wmalossless", nullptr, nullptr},
    {"wmapro", true, "wmapro", "wmapro", nullptr, nullptr},
    {"wmav1", true, "wmav1", "wmav1", nullptr, nullptr},
    {"wmav2", true, "wmav2", "wmav2", nullptr, nullptr},
    {"wmavoice", true, "wmavoice", "wmavoice", nullptr, nullptr},
    {"xan_dpcm", true, "xan_dpcm", "xan_dpcm", nullptr, nullptr},
    {"xma1", true, "xma1", "xma1", nullptr, nullptr},
    {"xma2", true, "xma2", "xma2", nullptr, nullptr},
    {"eac3", false, "eac3_mlw", "eac3_mlw", nullptr, "mlw"},
    {"truehd", false, "truehd_mlw", "truehd_mlw", nullptr, "mlw"},
    {"mlp", false, "mlp_mlw", "mlp_mlw", nullptr, "mlw"},
};

// Same columns as the decoder rows. Hardware encoders stand in this table beside the software ones
// and differ by their tag, so codec "h264" yields "libx264", "h264_vaapi" and "h264_nvenc" in that
// order. Only "libx264", "ac3", "aac" and "libmp3lame" are downloadable; the other rows need no
// module file to count as available, except "eac3_mlw", which CodecManager refuses by the ending
// of its name. No row here limits the profile.
const CodecTableEntry kEncoderRows[] = {
    {"flac", false, "flac", "flac", nullptr, nullptr},
    {"alac", false, "alac", "alac", nullptr, nullptr},
    {"vorbis", false, "libvorbis", "libvorbis", nullptr, nullptr},
    {"opus", false, "libopus", "libopus", nullptr, nullptr},
    {"mjpeg", false, "mjpeg", "mjpeg", nullptr, nullptr},
    {"png", false, "png", "png", nullptr, nullptr},
    {"rawvideo", false, "rawvideo", "rawvideo", nullptr, nullptr},
    {"wrapped_avframe", false, "wrapped_avframe", "wrapped_avframe", nullptr, nullptr},
    {"ass", false, "ass", "ass", nullptr, nullptr},
    {"dvbsub", false, "dvbsub", "dvbsub", nullptr, nullptr},
    {"vobsub", false, "dvdsub", "dvdsub", nullptr, nullptr},
    {"mov_text", false, "mov_text", "movtext", nullptr, nullptr},
    {"ssa", false, "ssa", "ssa", nullptr, nullptr},
    {"srt", false, "subrip", "subrip", nullptr, nullptr},
    {"text", false, "text", "text", nullptr, nullptr},
    {"webvtt", false, "webvtt", "webvtt", nullptr, nullptr},
    {"xsub", false, "xsub", "xsub", nullptr, nullptr},
    {"h264", true, "libx264", "libx264", nullptr, nullptr},
    {"ac3", true, "ac3", "ac3", nullptr, nullptr},
    {"aac", true, "aac", "aac", nullptr, nullptr},
    {"mp3", true, "libmp3lame", "libmp3lame", nullptr, nullptr},
    {"pcm_f32be", false, "pcm_f32be", "pcm_f32be", nullptr, nullptr},
    {"pcm_f32le", false, "pcm_f32le", "pcm_f32le", nullptr, nullptr},
    {"pcm_f64be", false, "pcm_f64be", "pcm_f64be", nullptr, nullptr},
    {"pcm_f64le", false, "pcm_f64le", "pcm_f64le", nullptr, nullptr},
    {"pcm_s8", false, "pcm_s8", "pcm_s8", nullptr, nullptr},
    {"pcm_s8_planar", false, "pcm_s8_planar", "pcm_s8_planar", nullptr, nullptr},
    {"pcm_s16be", false, "pcm_s16be", "pcm_s16be", nullptr, nullptr},
    {"pcm_s16be_planar", false, "pcm_s16be_planar", "pcm_s16be_planar", nullptr, nullptr},
    {"pcm_s16le", false, "pcm_s16le", "pcm_s16le", nullptr, nullptr},
    {"pcm_s16le_planar", false, "pcm_s16le_planar", "pcm_s16le_planar", nullptr, nullptr},
    {"pcm_s24be", false, "pcm_s24be", "pcm_s24be", nullptr, nullptr},
    {"pcm_s24le", false, "pcm_s24le", "pcm_s24le", nullptr, nullptr},
    {"pcm_s24le_planar", false, "pcm_s24le_planar", "pcm_s24le_planar", nullptr, nullptr},
    {"pcm_s32be", false, "pcm_s32be", "pcm_s32be", nullptr, nullptr},
    {"pcm_s32le", false, "pcm_s32le", "pcm_s32le", nullptr, nullptr},
    {"pcm_s32le_planar", false, "pcm_s32le_planar", "pcm_s32le_planar", nullptr, nullptr},
    {"pcm_u8", false, "pcm_u8", "pcm_u8", nullptr, nullptr},
    {"pcm_u16be", false, "pcm_u16be", "pcm_u16be", nullptr, nullptr},
    {"pcm_u16le", false, "pcm_u16le", "pcm_u16le", nullptr, nullptr},
    {"pcm_u24be", false, "pcm_u24be", "pcm_u24be", nullptr, nullptr},
    {"pcm_u24le", false, "pcm_u24le", "pcm_u24le", nullptr, nullptr},
    {"pcm_u32be", false, "pcm_u32be", "pcm_u32be", nullptr, nullptr},
    {"pcm_u32le", false, "pcm_u32le", "pcm_u32le", nullptr, nullptr},
    {"h264", false, "h264_vaapi", "h264_vaapi", nullptr, "vaapi"},
    {"hevc", false, "hevc_vaapi", "hevc_vaapi", nullptr, "vaapi"},
    {"h264", false, "h264_nvenc", "h264_nvenc", nullptr, "nvenc"},
    {"hevc", false, "hevc_nvenc", "hevc_nvenc", nullptr, "nvenc"},
    {"eac3", false, "eac3_mlw", "eac3_mlw", nullptr, "mlw"},
};

// Kept apart from the decoder rows: neither CodecTableFor nor the index below covers this table,
// so a look-up by codec or implementation for the decoder direction does not return these rows.
// The profile lists are split at commas and compared exactly, so a blank after a comma would
// become part of the next name; the blank inside "main 10" belongs to the name. A null list means
// that the row names no profiles.
const CodecTableEntry kHardwareDecoderRows[] = {
    {"h263", true, "h263_vaapi", "h263_vaapi", nullptr, "vaapi"},
    {"vc1", true, "vc1_vaapi", "vc1_vaapi", nullptr, "vaapi"},
    {"h264", true, "h264_vaapi", "h264_vaapi", "constrained baseline,baseline,main,high", "vaapi"},
    {"mpeg2video", true, "mpeg2_vaapi", "mpeg2_vaapi", "simple,main", "vaapi"},
    {"vp8", true, "vp8_vaapi", "vp8_vaapi", nullptr, "vaapi"},
    {"vp9", true, "vp9_vaapi", "vp9_vaapi", nullptr, "vaapi"},
    {"mpeg4", true, "mpeg4_vaapi", "mpeg4_vaapi", nullptr, "vaapi"},
    {"wmv3", true, "wmv3_vaapi", "wmv3_vaapi", nullptr, "vaapi"},
    {"hevc", true, "hevc_vaapi", "hevc_vaapi", "main,main 10", "vaapi"},
    {"av1", false, "av1_vaapi", "av1_vaapi", "main", "vaapi"},
    {"vc1", true, "vc1_nvdec", "vc1_nvdec", nullptr, "nvdec"},
    {"vp8", true, "vp8_nvdec", "vp8_nvdec", nullptr, "nvdec"},
    {"vp9", true, "vp9_nvdec", "vp9_nvdec", nullptr, "nvdec"},
    {"wmv3", true, "wmv3_nvdec", "wmv3_nvdec", nullptr, "nvdec"},
    {"h264", true, "h264_nvdec", "h264_nvdec", "constrained baseline,baseline,main,high", "nvdec"},
    {"hevc", true, "hevc_nvdec", "hevc_nvdec", "main,main 10", "nvdec"},
    {"mpeg1video", true, "mpeg1_nvdec", "mpeg1_nvdec", nullptr, "nvdec"},
    {"mpeg2video", true, "mpeg2_nvdec", "mpeg2_nvdec", "simple,main", "nvdec"},
    {"mpeg4", true, "mpeg4_nvdec", "mpeg4_nvdec", nullptr, "nvdec"},
    {"av1", false, "av1_nvdec", "av1_nvdec", "main", "nvdec"},
};

// "mlw" is also the tag of rows in the decoder and encoder tables; "mediacodecndk" appears in no
// row of the three tables here.
constexpr const char* kFallbackTags[] = {"mlw", "mediacodecndk"};

}  // namespace

// The span views a constant array that lives as long as the process, so callers may keep it.
std::span<const char* const> CodecFallbackTags() { return kFallbackTags; }

// Compares the whole tag and minds the case: "mlw" is accepted, while "eac3_mlw" and "MLW" are
// not. This differs from CodecManager's availability test, which looks at the ending of an
// implementation name.
bool IsCodecFallbackTag(std::string_view tag) {
  for (const char* fallback : kFallbackTags) {
    if (tag == fallback) return true;
  }
  return false;
}

// This and the next two functions hand out views of constant arrays with static lifetime.
// Addresses of rows therefore stay valid for the whole run, which the index below relies on when
// it stores pointers to rows instead of copies.
std::span<const CodecTableEntry> DecoderCodecTable() { return kDecoderRows; }
std::span<const CodecTableEntry> EncoderCodecTable() { return kEncoderRows; }
std::span<const CodecTableEntry> HardwareDecoderCodecTable() { return kHardwareDecoderRows; }

// Any value other than kCodecDecoder selects the encoder table. Hardware decoders have to be asked
// for through HardwareDecoderCodecTable.
std::span<const CodecTableEntry> CodecTableFor(CodecManagerType direction) {
  return direction == kCodecDecoder ? DecoderCodecTable() : EncoderCodecTable();
}

namespace {

// Names to values in one open-addressed block, probed linearly from a hash
// of the name: every decision looks codec names up several times, and a
// node-based map took a cache miss for its bucket and each node it walked,
// and a division at every step of the walk.
template <typename Value>
class FlatNameTable {
 public:
  // Room for `names` names; empties the table.
  void reserve(std::size_t names) {
    // The capacity is a power of two, so that indexOf can use a mask in place of a division, and
    // at least twice the number of names, so that half of the slots stay free and every probe
    // meets an empty one. For the 49 encoder rows the loop goes 16, 32, 64, 128 and stops, since
    // 128 is not below 98; the 385 decoder rows give 1024.
    std::size_t capacity = 16;
    while (capacity < names * 2) capacity *= 2;
    // Replaces every slot, so references from insert and pointers from find are dead after this
    // call. Nothing else moves a slot: the table does not grow by itself.
    slots_.assign(capacity, Slot{});
  }
  // The value kept for `name`, which is `value` unless the name was given
  // before. REQUIRES: reserve() made room for every name inserted.
  Value& insert(std::string_view name, Value value) {
    // indexOf gives either the slot that holds the name or the free slot where it belongs, so one
    // probe serves both cases. The first value given for a name stays and a later one is dropped.
    // The returned reference is to the stored value, which lets CodecTableIndex count rows and
    // move a range's start through it.
    Slot& slot = slots_[indexOf(name)];
    if (!slot.used) slot = Slot{name, std::move(value), true};
    return slot.value;
  }
  // Null means that the name was never inserted. The pointer leads into the slot itself and stays
  // good until the next reserve, as insert does not move slots.
  const Value* find(std::string_view name) const {
    const Slot& slot = slots_[indexOf(name)];
    return slot.used ? &slot.value : nullptr;
  }

 private:
  // The name is a view and not a copy, so its characters must outlive the table; here they come
  // from the string literals of the rows. `used` marks a taken slot explicitly, so that a free
  // slot is not mistaken for one that holds an empty name.
  struct Slot {
    std::string_view name;
    Value value{};
    bool used = false;
  };

  // FNV-1a: codec and implementation names are a few letters.
  static uint32_t Hash(std::string_view name) {
    // Each byte is XORed in first and then multiplied, with the 32-bit result wrapping around,
    // which is well defined for unsigned numbers. The cast matters where char is signed: a byte
    // above 127 would otherwise be sign-extended and change the upper bits too. As an example, "a"
    // hashes to 0xE40C292C, so its probe starts at slot 44 of a table with 128 slots.
    uint32_t hash = 2166136261u;
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
  }
  // The slot holding `name`, else the empty slot where it would go.
  std::size_t indexOf(std::string_view name) const {
    // REQUIRES an earlier reserve: with no slots the subtraction would wrap around and the first
    // access would be out of range. With a power of two the mask keeps the low bits, for example
    // 127 for 128 slots.
    const std::size_t mask = slots_.size() - 1;
    // The mask also wraps the walk: after slot 127 of 128 comes slot 0. A free slot proves that
    // the name is absent, because insert would have used it and names are never removed one by
    // one. The loop has no other end, so a completely full table would make the search for an
    // unknown name run forever; the spare room from reserve rules that out.
    for (std::size_t i = Hash(name) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!slot.used || slot.name == name) return i;
    }
  }

  // Empty until reserve is called, then always a power of two in size.
  std::vector<Slot> slots_;
};

// The rows of one table by codec and the first row of each implementation,
// for the look-ups every decision makes many times.
struct CodecTableIndex {
  // Builds the index in two passes. The first notes the first row of each implementation, counts
  // the rows of each codec and collects the row pointers in table order; after the sort, the
  // second corrects where each codec's group starts. In the decoder table "aac" stands at
  // positions 0 and 11 and "h264" at 1. Afterwards both "aac" rows are at 0 and 1 of `rows`, and
  // "h264" begins at 2. The table must outlive the index, which keeps pointers to its rows.
  explicit CodecTableIndex(std::span<const CodecTableEntry> table) {
    // The number of rows is an upper bound for the distinct names of either kind, which meets the
    // precondition of insert.
    byCodec.reserve(table.size());
    byImplementation.reserve(table.size());
    // Each codec's rows side by side in table order: grouped by the position
    // of the codec's first row, then each group's place noted.
    rows.reserve(table.size());
    for (uint32_t position = 0; position < table.size(); ++position) {
      const CodecTableEntry& row = table[position];
      // Repeated implementations keep their first row: "eightsvx_exp" stays with the "8svx_exp"
      // row when "8svx_fib" comes later.
      byImplementation.insert(row.implementation, &row);
      // A new codec enters with its position and count 0 and is raised to 1 at once. For a codec
      // seen before, the new range is ignored and only the count rises, so "aac" goes from {0, 1}
      // to {0, 2} at position 11 and keeps 0 as its first position.
      ++byCodec.insert(row.codec, RowRange{position, 0}).count;
      rows.push_back(&row);
    }
    // The sort must be stable: rows of one codec have equal keys, and a plain sort could put "aac"
    // before "aac_lc" and so change the preference order of the table. It also has to run before
    // the next loop, because the comparison needs `first` as the position in the table, which that
    // loop overwrites.
    std::stable_sort(rows.begin(), rows.end(), [this](const CodecTableEntry* a, const CodecTableEntry* b) {
      return byCodec.find(a->codec)->first < byCodec.find(b->codec)->first;
    });
    // Visits just the first row of each group and then steps over the whole group. Every codec in
    // `rows` has been counted at least once, so the step is never 0 and the loop ends. In the
    // decoder table it goes from "aac" at 0 by 2 to "h264" at 2.
    for (uint32_t position = 0; position < rows.size(); position += byCodec.find(rows[position]->codec)->count) {
      // The name is already present, so insert ignores the empty range and returns the stored one;
      // only `first` changes and the count survives. For "h264" among the decoders it goes from 1
      // to 2.
      byCodec.insert(rows[position]->codec, {}).first = position;
    }
  }
  // `first` has two meanings in turn: the position in the table while the index is being built,
  // and the position in `rows` once the constructor is done. Look-ups use the second one.
  struct RowRange {
    uint32_t first = 0;
    uint32_t count = 0;
  };
  // Holds every row of the table exactly once, grouped by codec, so that the rows of one codec can
  // be handed out as a single span without building a list.
  std::vector<const CodecTableEntry*> rows;
  FlatNameTable<RowRange> byCodec;
  FlatNameTable<const CodecTableEntry*> byImplementation;
};

// Both indexes are built on the first call, whichever direction it asks for. The language makes
// the initialization of function-local statics safe for several threads at once, and the indexes
// are constant afterwards, so look-ups need no lock.
const CodecTableIndex& IndexFor(CodecManagerType direction) {
  static const CodecTableIndex decoders(DecoderCodecTable());
  static const CodecTableIndex encoders(EncoderCodecTable());
  return direction == kCodecDecoder ? decoders : encoders;
}

}  // namespace

// The rows come in table order, which is the order of preference callers can rely on: decoder
// "av1" gives "libdav1d" and then "av1". An unknown codec gives an empty span. Names are compared
// exactly, with case. The span views the static index, so it may be kept, and nothing is allocated
// for the look-up.
std::span<const CodecTableEntry* const> CodecRowsForCodec(std::string_view codec, CodecManagerType direction) {
  const CodecTableIndex& index = IndexFor(direction);
  const CodecTableIndex::RowRange* found = index.byCodec.find(codec);
  if (!found) return {};
  return std::span<const CodecTableEntry* const>(index.rows).subspan(found->first, found->count);
}

// Searches implementation names and not codec names: decoder "subrip" finds the row of codec
// "srt", while "srt" itself gives null. The direction matters too, as "h264_vaapi" has a row among
// the encoders and none among the decoders. When several codecs share the implementation, the row
// returned is the first, so its codec need not be the one the caller has in mind.
const CodecTableEntry* FindCodecRowByImplementation(std::string_view implementation, CodecManagerType direction) {
  const CodecTableIndex& index = IndexFor(direction);
  // The table stores row pointers, so find returns a pointer to a pointer: null means no such
  // name, and otherwise one more step leads to the row.
  const CodecTableEntry* const* found = index.byImplementation.find(implementation);
  return found ? *found : nullptr;
}

// REQUIRES a row with a profile list, since a string view cannot be made from null; the caller has
// to treat a null list on its own. The test is for a whole, exact element: in "main,main 10" the
// profile "main 10" fails against "main", the rest becomes "main 10" and matches, while "10" or
// "Main" matches nothing.
bool CodecRowListsProfile(const CodecTableEntry& row, std::string_view profile) {
  std::string_view rest = row.profiles;
  while (true) {
    const std::size_t comma = rest.find(',');
    // Without a comma `comma` is npos and substr takes all that is left. The comparison stands
    // before the end test so that the last element, or the only one, is still looked at.
    if (rest.substr(0, comma) == profile) return true;
    if (comma == std::string_view::npos) return false;
    // The comma lies inside `rest`, so comma + 1 is at most its length and the call is valid even
    // for a comma at the very end, which leaves an empty last element.
    rest.remove_prefix(comma + 1);
  }
}

// Goes from the implementation to the row's module and adds the direction: decoder "cc_dec" gives
// "ccaption_decoder", encoder "libx264" gives "libx264_encoder". The suffix keeps the decoder and
// the encoder of one module name apart, as with "aac". The catalogue request and the local file
// name both use this result, so a change here affects both. An implementation without a row gives
// an empty string.
std::string CodecModuleName(std::string_view implementation, CodecManagerType direction) {
  const CodecTableEntry* row = FindCodecRowByImplementation(implementation, direction);
  if (!row) return {};
  return std::string(row->module) + (direction == kCodecDecoder ? "_decoder" : "_encoder");
}

// The prefix is added even to a module that already begins with "lib", so encoder "libx264"
// becomes liblibx264_encoder.so. An unknown implementation yields "lib.so" and no error; a caller
// that must tell the difference has to look for the row first, as isCodecAvailable does.
std::string CodecModuleFileName(std::string_view implementation, CodecManagerType direction) {
  return "lib" + CodecModuleName(implementation, direction) + ".so";
}
