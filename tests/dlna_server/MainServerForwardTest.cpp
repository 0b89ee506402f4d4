// Forwarding one request to a fake main server on an ephemeral loopback
// port: the answer comes back whatever its status, the outcome is logged,
// and no access token reaches the log, plain or inside a nested URL.
#include "dlna_server/MainServerForward.h"

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kit/NPT_HttpMessage.h"
#include "support/ClosedLoopbackPort.h"
#include "support/FakeMainServer.h"
#include "support/LogCapture.h"
#include "support/TestSettings.h"

namespace {

constexpr const char* kForwardToken = "forward-secret-41c7";
constexpr const char* kForwardNestedToken = "nested-secret-93ab";

// A photo conversion URL as stored: the token on the converting server and,
// percent-encoded, on the source inside "url=".
std::string ForwardPhotoPath() {
  return std::string("/photo/:/transcode?url=http%3A%2F%2F10.0.0.5%3A32400%2Fart%3FX-Tarn-Token%3D") +
         kForwardNestedToken + "&width=512&X-Tarn-Token=" + kForwardToken;
}

TEST(MainServerForwardTest, ReturnsTheAnswerWithItsStatusAndLogsWithoutTokens) {
  TestSettings::Install({{"logDebug", "1"}, {"LogVerbose", "1"}});
  FakeMainServer main;
  main.serve("/photo/:/transcode", HttpTestResponse{.status = 206,
                                                    .headers = {{"Content-Range", "bytes 0-3/10"}},
                                                    .body = "abcd"});
  const LogCapture log;
  NPT_HttpRequest request(main.url(ForwardPhotoPath()), "GET");
  request.GetHeaders().AddHeader("Range", "bytes=0-3");
  std::unique_ptr<NPT_HttpResponse> answer;

  ASSERT_EQ(ForwardToMainServer(request, answer), NPT_SUCCESS);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->GetStatusCode(), 206);
  ASSERT_EQ(main.requests().size(), 1u);
  EXPECT_EQ(main.requests()[0].target, ForwardPhotoPath());
  EXPECT_EQ(main.requests()[0].header("Range"), "bytes=0-3");

  const std::string text = log.text();
  EXPECT_EQ(log.count("Proxied GET to http://127.0.0.1:" + std::to_string(main.port()) + "/photo/:/transcode?"), 1u)
      << text;
  EXPECT_EQ(log.count(" HTTP/1.1 206"), 1u) << text;
  EXPECT_EQ(log.count("Proxy response headers: "), 1u) << text;
  EXPECT_EQ(log.count("Content-Range: bytes 0-3/10"), 1u) << text;
  EXPECT_EQ(text.find(kForwardToken), std::string::npos) << text;
  EXPECT_EQ(text.find(kForwardNestedToken), std::string::npos) << text;
}

TEST(MainServerForwardTest, AFailedSendReturnsTheKitCodeAndLogsTheMaskedUrl) {
  TestSettings::Install();
  const LogCapture log;
  const std::string url = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + ForwardPhotoPath();
  NPT_HttpRequest request(url, "HEAD");
  std::unique_ptr<NPT_HttpResponse> answer;

  EXPECT_EQ(ForwardToMainServer(request, answer), NPT_ERROR_CONNECTION_REFUSED);
  EXPECT_FALSE(answer);
  const std::string text = log.text();
  EXPECT_EQ(log.errorCount("NPT_HttpClient::SendRequest to http://127.0.0.1:"), 1u) << text;
  EXPECT_EQ(log.count(" failed: " + std::to_string(NPT_ERROR_CONNECTION_REFUSED)), 1u) << text;
  EXPECT_EQ(log.count("Proxied"), 0u) << text;
  EXPECT_EQ(text.find(kForwardToken), std::string::npos) << text;
  EXPECT_EQ(text.find(kForwardNestedToken), std::string::npos) << text;
}

}  // namespace
