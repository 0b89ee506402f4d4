// The codec manager's module download against a fake codec service on
// loopback.
#include "media_decisions/CodecManager.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avutil.h>
}

#include "foundation/text/CryptoHash.h"
#include "foundation/url/Url.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/PreferenceTestSupport.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

// The literal is split because a hex escape takes in each hex digit that follows it: written in
// one piece, the E would join 7f and give a value too large for a char.
const std::string kModuleBytes = "\x7f" "ELF pretend module bytes";

std::string Sha1(const std::string& bytes) {
  CryptoHash hash(kSha1Nid);
  hash.Update(bytes);
  return hash.HexDigest();
}

// Both arguments go into the attributes unescaped, so a url or digest holding an ampersand, a
// quote or an angle bracket would make the XML malformed.
std::string CatalogueXml(const std::string& url, const std::string& digest) {
  return "<MediaContainer size=\"1\"><Codec url=\"" + url + "\" fileSha=\"" + digest + "\"/></MediaContainer>";
}

class CodecDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is a member, so it already exists when its base URL goes into the settings. Each
    // test then starts from a catalogue whose digest matches the module, and failure tests replace
    // single routes afterwards.
    TestSettings::Install({{"logDebug", "1"}, {"TarnOnlineUrl", server_.baseUrl()}});
    manager_.initialize();
    servedCatalogue(kModuleBytes, Sha1(kModuleBytes));
  }

  // The digest is a separate argument from the module, so a test can serve bytes and a checksum
  // that disagree. Routing the same method and path again replaces the earlier answer, which the
  // loops below rely on.
  void servedCatalogue(const std::string& module, const std::string& digest) {
    server_.route("GET", "/api/codecs/h264_decoder",
                  HttpTestResponse::Text(200, CatalogueXml(server_.url("/files/h264"), digest), "text/xml"));
    server_.route("GET", "/files/h264", HttpTestResponse::Text(200, module, "application/octet-stream"));
  }

  // Blocks until the promise settles, so files, requests and log can be checked right after the
  // call. A failed fetch shows up here as an empty string, not as an exception.
  std::string fetch(const std::string& implementation = "h264") {
    return manager_.fetchCodecIfNeededP(implementation, CodecManager::Decoder)->wait();
  }
  std::string h264Path() const { return manager_.modulePath("h264", CodecManager::Decoder); }
  std::size_t requestsFor(const std::string& path) const {
    std::size_t count = 0;
    // The comparison yields a bool, which adds 1 for a matching path and 0 otherwise; the query
    // string takes no part.
    for (const HttpTestRequest& request : server_.requests()) count += request.path() == path;
    return count;
  }
  // Files in the version folder other than the module files themselves.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    // The iterator throws if the version folder does not exist, so this relies on initialize()
    // having created it in SetUp. A temporary file left behind by a download would be listed here,
    // as long as its name does not end in .so.
    for (const auto& entry : fs::directory_iterator(manager_.versionFolder)) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".so")) names.push_back(name);
    }
    return names;
  }

  // Members are built in this order and destroyed in reverse: the manager goes first, while the
  // server and the temporary environment it was pointed at still exist.
  LogCapture startLog_;
  TempEnvironment env_;
  HttpTestServer server_;
  CodecManager manager_;
};

}  // namespace

TEST_F(CodecDownloadTest, DownloadsVerifiesAndInstallsAMissingModule) {
  const LogCapture log;
  EXPECT_EQ(fetch(), h264Path()) << log.text();
  EXPECT_EQ(ReadWholeFile(h264Path()), kModuleBytes);
  EXPECT_TRUE(fs::path(h264Path()).filename() == "libh264_decoder.so");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_NE(log.text().find("CodecManager: obtaining decoder 'h264'"), std::string::npos);

  const std::vector<HttpTestRequest> requests = server_.requests();
  // Fatal on purpose: the lines below index requests[0] and requests[1]. The catalogue must be
  // asked first because the module's address comes from its answer.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path(), "/api/codecs/h264_decoder");
  // The parameters stand in name order: build, deviceId, version. The device identifier is the one
  // initialize() settled on, and both variable values are URL-encoded.
  EXPECT_EQ(requests[0].query(), "build=linux-x86_64-standard&deviceId=" + UrlEncode(manager_.deviceId) +
                                     "&version=" + UrlEncode(av_version_info()));
  EXPECT_TRUE(requests[0].header("X-Tarn-Version").has_value());
  EXPECT_TRUE(requests[0].header("X-Tarn-Provides").has_value());
  EXPECT_FALSE(requests[0].header("X-Tarn-Token").has_value());
  EXPECT_EQ(requests[1].path(), "/files/h264");

  // Present now: no request at all.
  EXPECT_EQ(fetch(), h264Path());
  // The second fetch found the file at the module path, so the count stays at the two requests of
  // the first.
  EXPECT_EQ(server_.requestCount(), 2u);
}

TEST_F(CodecDownloadTest, OldestPreviousVersionJoinsTheQueryInNameOrder) {
  // The preference is installed after the manager was initialized, so it has to be read when the
  // query is built. Its name sorts between deviceId and version, and the space in the value shows
  // that it is encoded.
  TestSettings::Install({{"TarnOnlineUrl", server_.baseUrl()}, {"OldestPreviousVersion", "1.2 3"}});
  EXPECT_EQ(fetch(), h264Path());
  EXPECT_EQ(server_.requests()[0].query(), "build=linux-x86_64-standard&deviceId=" + UrlEncode(manager_.deviceId) +
                                               "&oldestPreviousVersion=" + UrlEncode("1.2 3") + "&version=" +
                                               UrlEncode(av_version_info()));
}

TEST_F(CodecDownloadTest, CatalogueFailuresLeaveNoFile) {
  const std::string xmlFailure = "Codecs: Failed to download XML for codec 'h264_decoder'";
  // The 404 body is well-formed and does hold a Codec element, so only the status can make that
  // case fail. The other two answer 200 and fail on their content.
  const std::pair<std::string, HttpTestResponse> cases[] = {
      {"404", HttpTestResponse::Text(404, "<MediaContainer><Codec url=\"x\"/></MediaContainer>")},
      {"not XML", HttpTestResponse::Text(200, "this is not xml <")},
      {"no Codec element", HttpTestResponse::Text(200, "<MediaContainer><Other/></MediaContainer>")},
  };
  for (const auto& [name, response] : cases) {
    SCOPED_TRACE(name);
    server_.route("GET", "/api/codecs/h264_decoder", response);
    const LogCapture log;
    EXPECT_EQ(fetch(), "");
    EXPECT_FALSE(fs::exists(h264Path()));
    EXPECT_EQ(log.count(xmlFailure), 1u);
    EXPECT_TRUE(leftovers().empty());
  }
  // The count covers all three cases together: without a usable catalogue entry the module is not
  // requested, although SetUp still serves it.
  EXPECT_EQ(requestsFor("/files/h264"), 0u);
}

TEST_F(CodecDownloadTest, DigestAndTransferFailuresKeepAStaleFileAsItWas) {
  const std::string digest = Sha1(kModuleBytes);
  struct Case {
    std::string name;
    std::string digest;
    int moduleStatus;
    std::string expected;
  };
  // The digest comparison is exact, so the right digest in upper case fails like a wrong one, and
  // a missing attribute does not skip the check. In the 404 case the digest and the body are both
  // right, which leaves the status as the sole cause; its expected text is therefore just the
  // common prefix.
  const Case cases[] = {
      {"wrong digest", Sha1("something else"), 200, "Codecs: Download failed: Failed to verify SHA1sum of codec!"},
      {"upper-case digest", [&] {
         std::string upper = digest;
         // The cast to unsigned char is needed because toupper is undefined for negative values
         // other than EOF.
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }(),
       200, "Codecs: Download failed: Failed to verify SHA1sum of codec!"},
      {"missing digest", "", 200, "Codecs: Download failed: Failed to verify SHA1sum of codec!"},
      {"module 404", digest, 404, "Codecs: Download failed: "},
  };
  const std::string stale = "stale module";
  // Written once, before the loop: each case must leave the file untouched for the next one to
  // find it stale again.
  WriteWholeFile(h264Path(), stale);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty digest in the table means that the fileSha attribute is left out altogether, not
    // that it is sent empty.
    server_.route("GET", "/api/codecs/h264_decoder",
                  HttpTestResponse::Text(200, c.digest.empty() ? "<MediaContainer><Codec url=\"" +
                                                                     server_.url("/files/h264") + "\"/></MediaContainer>"
                                                               : CatalogueXml(server_.url("/files/h264"), c.digest)));
    server_.route("GET", "/files/h264", HttpTestResponse::Text(c.moduleStatus, kModuleBytes));
    const LogCapture log;
    // downloadCodec is called directly because a fetch returns at once when the module file
    // exists, and here a stale one does.
    EXPECT_FALSE(manager_.downloadCodec("h264_decoder", h264Path())->wait());
    EXPECT_EQ(log.count(c.expected), 1u) << log.text();
    EXPECT_NE(log.text().find("but sha1 sum mismatched"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(h264Path()), stale);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(CodecDownloadTest, StaleFileIsKeptWhenItMatchesAndReplacedWhenItDoesNot) {
  WriteWholeFile(h264Path(), kModuleBytes);
  {
    const LogCapture log;
    EXPECT_TRUE(manager_.downloadCodec("h264_decoder", h264Path())->wait());
    EXPECT_EQ(log.count("Already had matching file"), 1u);
    // The catalogue is still asked, since it supplies the digest to compare with, but the module
    // itself is not transferred.
    EXPECT_EQ(requestsFor("/files/h264"), 0u);
  }
  WriteWholeFile(h264Path(), "old bytes");
  const LogCapture log;
  EXPECT_TRUE(manager_.downloadCodec("h264_decoder", h264Path())->wait());
  EXPECT_EQ(log.count("Had file for " + server_.url("/files/h264") + " but sha1 sum mismatched"), 1u);
  EXPECT_EQ(ReadWholeFile(h264Path()), kModuleBytes);
}

TEST_F(CodecDownloadTest, RefusesSchemesOtherThanHttpsAndLoopbackHttp) {
  // The text stops before the address, so one string fits all four refused urls.
  const std::string refusal = "Codecs: Download failed: Refusing to download a codec from";
  for (const std::string& url : {std::string("ftp://127.0.0.1/h264"), std::string("file:///etc/hostname"),
                                std::string("http://codecs.example.invalid/h264"), std::string("no scheme")}) {
    SCOPED_TRACE(url);
    server_.route("GET", "/api/codecs/h264_decoder", HttpTestResponse::Text(200, CatalogueXml(url, Sha1("x"))));
    const LogCapture log;
    EXPECT_EQ(fetch(), "");
    EXPECT_EQ(log.count(refusal), 1u) << log.text();
    EXPECT_FALSE(fs::exists(h264Path()));
  }
  // A catalogue that is not on loopback must be https.
  const std::size_t before = server_.requestCount();
  TestSettings::Install({{"TarnOnlineUrl", "http://codecs.example.invalid"}});
  const LogCapture log;
  EXPECT_EQ(fetch(), "");
  EXPECT_EQ(log.count("Codecs: Failed to download XML for codec 'h264_decoder'"), 1u);
  EXPECT_EQ(server_.requestCount(), before);
}

TEST_F(CodecDownloadTest, ConcurrentFetchesShareOneDownload) {
  std::promise<void> release;
  HttpTestResponse held = HttpTestResponse::Text(200, CatalogueXml(server_.url("/files/h264"), Sha1(kModuleBytes)));
  // The server holds this answer until the promise is fulfilled, which keeps the first download
  // unfinished for as long as the test wants.
  held.release = release.get_future().share();
  server_.route("GET", "/api/codecs/h264_decoder", held);
  const PromisePtr<std::string> first = manager_.fetchCodecIfNeededP("h264", CodecManager::Decoder);
  // Waiting for the catalogue request proves that the first fetch is under way before the second
  // starts. Releasing the answer any earlier could let the first finish, and the second would then
  // merely find the file.
  ASSERT_TRUE(server_.waitForRequests(1, 10s));
  const PromisePtr<std::string> second = manager_.fetchCodecIfNeededP("h264", CodecManager::Decoder);
  release.set_value();
  EXPECT_EQ(first->wait(), h264Path());
  EXPECT_EQ(second->wait(), h264Path());
  EXPECT_EQ(requestsFor("/api/codecs/h264_decoder"), 1u);
  EXPECT_EQ(requestsFor("/files/h264"), 1u);
}

TEST_F(CodecDownloadTest, AacDownloadRemovesTheAacLcModule) {
  // The h264 file route from SetUp is reused: the bytes are checked against the digest alone, so
  // which codec they are served for does not matter.
  server_.route("GET", "/api/codecs/aac_decoder",
                HttpTestResponse::Text(200, CatalogueXml(server_.url("/files/h264"), Sha1(kModuleBytes))));
  const std::string aacLc = manager_.modulePath("aac_lc", CodecManager::Decoder);
  WriteWholeFile(aacLc, "lc");
  EXPECT_EQ(fetch("aac"), manager_.modulePath("aac", CodecManager::Decoder));
  // Installing aac deletes the aac_lc module next to it, even though the download itself wrote to
  // a different path.
  EXPECT_FALSE(fs::exists(aacLc));
}

TEST_F(CodecDownloadTest, Availability) {
  // The decoder table marks neither eac3_mlw nor flac as downloadable, yet the answers differ, so
  // that flag alone does not decide availability. An unknown name is simply unavailable and raises
  // no error.
  EXPECT_FALSE(manager_.isCodecAvailable("eac3_mlw", CodecManager::Decoder));
  EXPECT_TRUE(manager_.isCodecAvailable("flac", CodecManager::Decoder));
  EXPECT_FALSE(manager_.isCodecAvailable("no-such-codec", CodecManager::Decoder));
  EXPECT_FALSE(manager_.isCodecAvailable("h264", CodecManager::Decoder));
  // One byte is enough: availability of a downloadable module depends on the file being there, not
  // on its digest.
  WriteWholeFile(h264Path(), "x");
  EXPECT_TRUE(manager_.isCodecAvailable("h264", CodecManager::Decoder));
}
