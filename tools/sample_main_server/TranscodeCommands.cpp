/*
 * Builds argument lists for ffmpeg, without the program's name and with one element per argument,
 * so no shell quoting is needed. ffmpeg applies options to the next file named, so the order
 * counts: common options, inputs with their own options, stream choice, codecs, output. The three
 * conversion builders write to standard output ("pipe:1"), while GenerationArguments writes a
 * file.
 */
#include "sample_main_server/TranscodeCommands.h"

#include <cstdio>

#include "sample_main_server/Catalogue.h"

namespace {

// -nostdin keeps ffmpeg from reading key commands from an inherited standard input.
std::vector<std::string> CommonArguments() { return {"-hide_banner", "-nostdin", "-loglevel", "error"}; }

void Append(std::vector<std::string>& arguments, std::initializer_list<std::string> more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", seconds);
  return text;
}

// Fits the picture into the box without enlarging it; even sides for the encoders.
std::string FitFilter(int width, int height) {
  // A side without a limit becomes min(iw,iw), which is the source's own size. For 4000x3000 in an
  // 800x800 box both minimums are 800, and the aspect ratio option then lowers the height to 600.
  // The single quotes are for ffmpeg's filter parser, which would otherwise end the filter at the
  // comma inside min().
  const std::string w = width > 0 ? std::to_string(width) : std::string("iw");
  const std::string h = height > 0 ? std::to_string(height) : std::string("ih");
  return "scale=w='min(" + w + ",iw)':h='min(" + h + ",ih)':force_original_aspect_ratio=decrease";
}

}  // namespace

std::vector<std::string> VideoConversionArguments(const VideoConversion& conversion) {
  std::vector<std::string> arguments = CommonArguments();
  // Ahead of -i, -ss seeks in the input; after it, ffmpeg would decode and throw away everything
  // up to the offset.
  if (conversion.offsetSeconds > 0) Append(arguments, {"-ss", std::to_string(conversion.offsetSeconds)});
  // The "?" makes the audio optional; without it ffmpeg fails on a source that has no audio
  // stream.
  Append(arguments, {"-i", conversion.input, "-map", "0:v:0", "-map", "0:a:0?", "-sn", "-dn"});

  const bool h264 = conversion.file != nullptr && conversion.file->recipe == MediaRecipe::kH264Mp4;
  // A copied stream can be neither scaled nor held to a rate, so a limit rules copying out. A
  // 1920x1080 file is over a 1280x720 limit but not over 1920x1080. A bitrate limit always counts,
  // as the source's own rate is not compared.
  const bool limited =
      conversion.videoBitrateKbps > 0 ||
      (conversion.maxWidth > 0 && conversion.file != nullptr &&
       (conversion.file->width > conversion.maxWidth || conversion.file->height > conversion.maxHeight));
  if (conversion.directStream && h264 && !limited) {
    Append(arguments, {"-c:v", "copy"});
  } else {
    Append(arguments, {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-profile:v", "high"});
    if (conversion.maxWidth > 0 && conversion.maxHeight > 0) {
      // yuv420p stores colour for blocks of 2x2 pixels, so libx264 refuses odd sides.
      Append(arguments, {"-vf", FitFilter(conversion.maxWidth, conversion.maxHeight) + ":force_divisible_by=2"});
    } else {
      // Without a box only an odd side changes: 853 becomes 852.
      Append(arguments, {"-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2"});
    }
    if (conversion.videoBitrateKbps > 0) {
      const std::string rate = std::to_string(conversion.videoBitrateKbps) + "k";
      Append(arguments,
             {"-b:v", rate, "-maxrate", rate, "-bufsize", std::to_string(conversion.videoBitrateKbps * 2) + "k"});
    } else {
      // Quality 0..100 maps onto x264's constant rate factor 35..18.
      const int quality = conversion.videoQuality >= 0 ? conversion.videoQuality : 74;
      // Multiplying before dividing matters in whole numbers: 74 * 17 / 100 is 12, which gives 23,
      // while 74 / 100 would already be 0. Quality 100 gives 18 and quality 0 gives 35; a higher
      // factor means a smaller, coarser picture.
      Append(arguments, {"-crf", std::to_string(35 - quality * 17 / 100)});
    }
  }
  const bool aac = h264;  // the MP4 recipe carries AAC; the Matroska one DTS
  // A requested channel count always means encoding, even if the source already has that many,
  // since copying cannot change the channels.
  if (conversion.directStreamAudio && aac && conversion.audioChannels == 0) {
    Append(arguments, {"-c:a", "copy"});
  } else {
    const int channels = conversion.audioChannels > 0 ? conversion.audioChannels : 2;
    Append(arguments, {"-c:a", "aac", "-b:a", channels > 2 ? "384k" : "160k", "-ac", std::to_string(channels)});
  }
  // A transport stream can be written front to back, which a pipe requires.
  Append(arguments, {"-f", "mpegts", "pipe:1"});
  return arguments;
}

std::vector<std::string> MusicConversionArguments(const MusicConversion& conversion) {
  std::vector<std::string> arguments = CommonArguments();
  if (conversion.offsetSeconds > 0) Append(arguments, {"-ss", std::to_string(conversion.offsetSeconds)});
  // ffmpeg sees embedded cover art as a video stream; -vn leaves it out.
  Append(arguments, {"-i", conversion.input, "-map", "0:a:0", "-vn", "-sn", "-dn"});
  const bool mp3 = conversion.file != nullptr && conversion.file->recipe == MediaRecipe::kMp3;
  if (conversion.directStreamAudio && mp3) {
    Append(arguments, {"-c:a", "copy"});
  } else {
    Append(arguments, {"-c:a", "libmp3lame", "-b:a", std::to_string(conversion.bitrateKbps) + "k", "-ac", "2"});
  }
  Append(arguments, {"-f", "mp3", "pipe:1"});
  return arguments;
}

std::vector<std::string> PictureConversionArguments(const PictureConversion& conversion) {
  std::vector<std::string> arguments = CommonArguments();
  Append(arguments, {"-i", conversion.input, "-frames:v", "1", "-vf", FitFilter(conversion.width, conversion.height)});
  if (conversion.png) {
    Append(arguments, {"-c:v", "png", "-f", "image2pipe", "pipe:1"});
    return arguments;
  }
  // Any text other than the three below, the empty one included, keeps full colour resolution. PNG
  // has returned already, so the setting has no effect there.
  std::string pixelFormat = "yuvj444p";
  if (conversion.chromaSubsampling == "4:1:1") pixelFormat = "yuvj411p";
  if (conversion.chromaSubsampling == "4:2:0") pixelFormat = "yuvj420p";
  if (conversion.chromaSubsampling == "4:2:2") pixelFormat = "yuvj422p";
  Append(arguments, {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", pixelFormat, "-f", "image2pipe", "pipe:1"});
  return arguments;
}

std::vector<std::string> GenerationArguments(const MediaFile& file, double seconds, const std::string& mediaFolder,
                                             const std::string& output) {
  std::vector<std::string> arguments = CommonArguments();
  // Overwrites an existing output. With -nostdin ffmpeg cannot ask and would give up instead.
  arguments.push_back("-y");
  const std::string duration = Seconds(seconds);
  const std::string size = std::to_string(file.width) + "x" + std::to_string(file.height);
  // The tone gets the same duration as the picture, so both tracks of a clip end together.
  const auto tone = [&](int sampleRate) {
    return "sine=frequency=" + std::to_string(file.tone) + ":duration=" + duration +
           ":sample_rate=" + std::to_string(sampleRate);
  };
  switch (file.recipe) {
    case MediaRecipe::kH264Mp4:
      // The -map numbers follow the order of the -i options: 0 is the picture, 1 the tone.
      // faststart moves the index to the front in a second pass, which works on a file but not on
      // a pipe.
      Append(arguments, {"-f", "lavfi", "-i", file.pattern + "=size=" + size + ":rate=25:duration=" + duration,
                         "-f", "lavfi", "-i", tone(48000), "-map", "0:v", "-map", "1:a",
                         "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-pix_fmt", "yuv420p",
                         "-c:a", "aac", "-b:a", "128k", "-ac", "2", "-movflags", "+faststart", "-f", "mp4", output});
      break;
    case MediaRecipe::kHevcMkv:
      // Input 2 is the subtitle file. "-strict -2" is needed because ffmpeg marks its DTS encoder
      // as experimental.
      Append(arguments, {"-f", "lavfi", "-i", file.pattern + "=size=" + size + ":rate=24:duration=" + duration,
                         "-f", "lavfi", "-i", tone(48000), "-i", mediaFolder + "/" + file.subtitle,
                         "-map", "0:v", "-map", "1:a", "-map", "2:s",
                         "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                         "-pix_fmt", "yuv420p10le", "-c:a", "dca", "-strict", "-2", "-ac", "6", "-c:s", "srt",
                         "-metadata:s:a:0", "language=eng", "-metadata:s:s:0", "language=eng", "-f", "matroska",
                         output});
      break;
    case MediaRecipe::kMp3:
      // The cover is copied as it is; attached_pic marks it as cover art and not as a video track.
      Append(arguments, {"-f", "lavfi", "-i", tone(44100), "-i", mediaFolder + "/" + file.cover, "-map", "0:a",
                         "-map", "1:v", "-c:a", "libmp3lame", "-b:a", "192k", "-ac", "2", "-c:v", "copy",
                         "-id3v2_version", "3", "-disposition:v", "attached_pic", "-f", "mp3", output});
      break;
    case MediaRecipe::kFlac:
      Append(arguments, {"-f", "lavfi", "-i", tone(44100), "-i", mediaFolder + "/" + file.cover, "-map", "0:a",
                         "-map", "1:v", "-c:a", "flac", "-ac", "2", "-c:v", "copy", "-disposition:v",
                         "attached_pic", "-f", "flac", output});
      break;
    case MediaRecipe::kJpeg:
      // -update 1 tells the image writer that `output` is one file and not a pattern for numbered
      // files.
      Append(arguments, {"-f", "lavfi", "-i", file.pattern + "=size=" + size, "-frames:v", "1", "-c:v", "mjpeg",
                         "-pix_fmt", "yuvj420p", "-q:v", "3", "-f", "image2", "-update", "1", output});
      break;
    case MediaRecipe::kPng:
      Append(arguments, {"-f", "lavfi", "-i", file.pattern + "=size=" + size, "-frames:v", "1", "-c:v", "png",
                         "-f", "image2", "-update", "1", output});
      break;
    case MediaRecipe::kSubRip:
      // The list then names no input and no output, so it is not one to run.
      break;
  }
  return arguments;
}
