// Paths and queries of the main server's transcoders. The item-based start
// URLs are TarnItem::videoTranscodeUrl and TarnItem::musicTranscodeUrl.
//
// Queries list their parameters in byte order of the names, every name and
// value percent-encoded, parameters with an empty value left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Resolution;

// Chroma subsampling codes of PhotoTranscodeUrl.
inline constexpr int32_t kChromaSubsampling411 = 0;
inline constexpr int32_t kChromaSubsampling420 = 1;
inline constexpr int32_t kChromaSubsampling422 = 2;
// Full chroma resolution: the transcoder's default, so no parameter.
inline constexpr int32_t kChromaSubsampling444 = 3;

// "/video/:/transcode/universal/stop?session=<session>", also for music
// sessions.
std::string TranscodeStopUrl(const std::string& session);
// "/video/:/transcode/universal/ping?session=<session>", also for music
// sessions.
std::string TranscodePingUrl(const std::string& session);

// "/photo/:/transcode" with chromaSubsampling (for codes 0 to 2), format
// (NormalizeContainerName of `format`), height, url and width (also when 0).
std::string PhotoTranscodeUrl(const Resolution& size, const std::string& format, const std::string& url,
                              int32_t chromaSubsampling);
// The same for a source URL already encoded (UrlEncode): a picture offered at
// several sizes is encoded once.
std::string PhotoTranscodeUrlEncoded(const Resolution& size, const std::string& format, std::string_view encodedUrl,
                                     int32_t chromaSubsampling);
// Appends PhotoTranscodeUrlEncoded(...) to `out`, without a text of its own.
void AppendPhotoTranscodeUrlEncoded(std::string& out, const Resolution& size, const std::string& format,
                                    std::string_view encodedUrl, int32_t chromaSubsampling);

// PhotoTranscodeUrlEncoded(size, format, encodedUrl, chromaSubsampling) for
// any encodedUrl that is not empty is `beforeUrl` + encodedUrl + `afterUrl`:
// pictures converted alike are written around their sources from these.
struct PhotoTranscodeUrlParts {
  std::string beforeUrl;
  std::string afterUrl;
};
PhotoTranscodeUrlParts PhotoTranscodeUrlAround(const Resolution& size, const std::string& format,
                                               int32_t chromaSubsampling);
