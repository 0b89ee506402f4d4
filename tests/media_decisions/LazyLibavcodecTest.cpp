/*
 * Checks that the table of libavcodec functions is handed out whole or not at all. A fake loader
 * and library, which note the names opened and withhold chosen symbols, drive LoadLibavcodec
 * through its failures, and the log is searched for the line naming what was missing. A second
 * test uses the real library through ProcessLibavcodec and makes a packet with it.
 */
#include "media_decisions/LazyLibavcodec.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/system/SharedLibrary.h"
#include "support/LogCapture.h"

namespace {

// Every function the codec test calls, by its name in libavcodec.
const std::vector<std::string> kFunctionNames = {
    "avcodec_find_decoder_by_name", "avcodec_find_encoder_by_name", "avcodec_alloc_context3",
    "avcodec_free_context",         "avcodec_open2",                "avcodec_send_packet",
    "avcodec_receive_frame",        "av_packet_alloc",              "av_packet_free",
    "av_new_packet"};

// A library whose symbols are all there but the ones named missing; what it
// answers is never called.
class PartialLibrary final : public SharedLibrary {
 public:
  explicit PartialLibrary(std::set<std::string> missing) : missing_(std::move(missing)) {}
  void* symbol(const char* name) const override {
    // Any non-null address will do for a symbol that is present, so the object gives its own; the
    // casts drop const for the void* result.
    return missing_.count(name) != 0 ? nullptr : const_cast<void*>(static_cast<const void*>(this));
  }

 private:
  std::set<std::string> missing_;
};

class PartialLibraryLoader final : public SharedLibraryLoader {
 public:
  // `present` false: no library at all.
  PartialLibraryLoader(bool present, std::set<std::string> missing) : present_(present), missing_(std::move(missing)) {}
  std::unique_ptr<SharedLibrary> open(const char* name) const override {
    // Recorded before the presence check, so a failed open is listed too.
    opened_.push_back(name);
    if (!present_) return nullptr;
    // The library gets its own copy of the set and does not depend on the loader, which some calls
    // below pass as a temporary.
    return std::make_unique<PartialLibrary>(missing_);
  }
  const std::vector<std::string>& opened() const { return opened_; }

 private:
  bool present_;
  std::set<std::string> missing_;
  // Mutable because open is const.
  mutable std::vector<std::string> opened_;
};

}  // namespace

TEST(LazyLibavcodecTest, AMissingLibraryOrFunctionIsNamedAndLoadsNothing) {
  {
    const LogCapture log;
    const PartialLibraryLoader loader(false, {});
    EXPECT_EQ(LoadLibavcodec(loader, "libavcodec.so.0"), nullptr);
    EXPECT_EQ(loader.opened(), std::vector<std::string>{"libavcodec.so.0"});
    EXPECT_EQ(log.count("Codecs: could not load libavcodec.so.0; no codec can be tested"), 1u) << log.text();
  }
  // One function is withheld at a time, so each of the ten is shown to be required.
  for (const std::string& name : kFunctionNames) {
    SCOPED_TRACE(name);
    const LogCapture log;
    EXPECT_EQ(LoadLibavcodec(PartialLibraryLoader(true, {name}), "libavcodec.so.0"), nullptr);
    EXPECT_EQ(log.count("Codecs: libavcodec.so.0 lacks " + name + "; no codec can be tested"), 1u) << log.text();
  }
  const LogCapture log;
  const std::unique_ptr<LoadedLibavcodec> loaded = LoadLibavcodec(PartialLibraryLoader(true, {}), "libavcodec.so.0");
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(loaded->functions.newPacket, nullptr);
  EXPECT_EQ(log.count("Codecs:"), 0u) << log.text();
}

// The library the program was built against, as the codec test finds it.
TEST(LazyLibavcodecTest, TheSystemsLibavcodecLoadsAndFindsCodecs) {
  // A search with rfind from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(std::string(LibavcodecFileName()).rfind("libavcodec.so.", 0), 0u) << LibavcodecFileName();
  const LogCapture log;
  const LibavcodecFunctions* libavcodec = ProcessLibavcodec();
  ASSERT_NE(libavcodec, nullptr) << log.text();
  EXPECT_EQ(ProcessLibavcodec(), libavcodec);
  EXPECT_NE(libavcodec->findDecoderByName("h264"), nullptr);
  EXPECT_NE(libavcodec->findEncoderByName("flac"), nullptr);
  EXPECT_EQ(libavcodec->findDecoderByName("no_such_codec"), nullptr);
  AVPacket* packet = libavcodec->allocPacket();
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(libavcodec->newPacket(packet, 64), 0);
  // Takes the address of the pointer so that it can set it to null after freeing the packet.
  libavcodec->freePacket(&packet);
  EXPECT_EQ(packet, nullptr);
}
