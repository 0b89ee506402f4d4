/*
 * Tests file downloads through HttpClient::GetFile against a local HTTP server, looking at both
 * the returned promise and the download folder. A test usually routes a response, runs a download
 * to the shared target name and then checks the target's content and the folder listing. The
 * listing matters because a body is first written to a temporary file beside the target, which
 * must be gone once the promise has settled.
 */
#include "foundation/http/HttpClient.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include <boost/filesystem.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/files/Files.h"
#include "foundation/http/HttpExceptions.h"
#include "support/HttpClientTestSupport.h"
#include "support/HttpTestServer.h"
#include "support/TempEnvironment.h"

namespace {

using namespace std::chrono_literals;
using Mode = HttpTestResponse::Mode;

class HttpGetFileTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so folder_ is already set when the
  // directory is made; without it GetFile could not create its temporary file.
  HttpGetFileTest() : settings_(HttpClientTestSettings::Install()) {
    boost::filesystem::create_directories(folder_);
  }

  // The names in the download folder, sorted.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs GetFile to its end (bounded); the exception it ended with, if any.
  static std::exception_ptr Download(const std::string& url, const std::string& target, bool sync = false,
                                     int32_t timeout = 10, bool stallTimeout = false) {
    const PromisePtr<void> done = HttpClient::GetFile(url, target, sync, timeout, stallTimeout);
    // A null result otherwise means success, so a download that never settles is recorded as a
    // failure here.
    if (!WaitSettled(done)) {
      ADD_FAILURE() << "download never finished";
      return nullptr;
    }
    try {
      done->get();
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  }

  TempEnvironment env_;
  TestSettings& settings_;
  // Built from env_, and target_ from folder_, so these members must keep their declaration order.
  const std::string folder_ = env_.path("downloads");
  const std::string target_ = folder_ + "/codec.so";
  HttpTestServer server_;
};

TEST_F(HttpGetFileTest, SuccessLeavesExactlyTheBodyAtTheTarget) {
  const std::string body(100000, 'x');
  server_.route("GET", "/f", HttpTestResponse::Text(200, body));
  for (const bool sync : {false, true}) {
    for (const bool existing : {false, true}) {
      if (existing) {
        ASSERT_TRUE(SafelyWriteFile(target_, "old", 3, 0644));
      }
      EXPECT_EQ(Download(server_.url("/f"), target_, sync), nullptr) << sync << existing;
      EXPECT_EQ(ReadFileContents(target_), body);
      EXPECT_EQ(Listing(), std::vector<std::string>{"codec.so"});
      // Removes the file so that the next pass can begin without a target; the passes with
      // existing set write "old" first and prove that it is replaced.
      ASSERT_TRUE(RemoveFile(target_));
    }
  }
}

struct FailureCase {
  const char* name;
  HttpTestResponse response;
  int64_t code;
  int32_t timeout = 10;
  bool stallTimeout = false;
};

HttpTestResponse Changed(HttpTestResponse response, Mode mode, std::size_t partialBody) {
  response.mode = mode;
  response.partialBody = partialBody;
  return response;
}

TEST_F(HttpGetFileTest, FailureKeepsTheOldTargetAndLeavesNoTemporaryFile) {
  const std::string body(50000, 'n');
  // The interrupted and stalled rows send 20000 of 50000 body bytes under a 200 status. The
  // expected code is then not 200 but -18 for the closed connection, and 408 when the 1 s stall
  // timeout ends the wait.
  const FailureCase cases[] = {
      {"not found", HttpTestResponse::Text(404, "no such codec"), 404},
      {"server error", HttpTestResponse::Text(503, "busy"), 503},
      {"interrupted", Changed(HttpTestResponse::Text(200, body), Mode::kCloseMidBody, 20000), -18},
      {"stalled", Changed(HttpTestResponse::Text(200, body), Mode::kStallBody, 20000), 408, 1, true},
  };
  // Written once for the whole table: a case that damaged the file would show in its own check and
  // could also show in those after it.
  ASSERT_TRUE(SafelyWriteFile(target_, "old", 3, 0644));
  for (const FailureCase& c : cases) {
    server_.route("GET", "/f", c.response);
    const std::string url = server_.url("/f");
    const std::exception_ptr error = Download(url, target_, true, c.timeout, c.stallTimeout);
    if (!error) {
      ADD_FAILURE() << c.name << ": succeeded";
      continue;
    }
    try {
      std::rethrow_exception(error);
    } catch (const HttpException& e) {
      EXPECT_EQ(e.status(), c.code) << c.name;
      EXPECT_EQ(std::string(e.what()), "Request to '" + url + "' failed with code " + std::to_string(c.code));
    } catch (...) {
      ADD_FAILURE() << c.name << ": not an HttpException";
    }
    EXPECT_EQ(ReadFileContents(target_), "old") << c.name;
    EXPECT_EQ(Listing(), std::vector<std::string>{"codec.so"}) << c.name;
  }
}

TEST_F(HttpGetFileTest, TargetIsReplacedOnlyWhenTheDownloadIsComplete) {
  std::promise<void> gate;
  HttpTestResponse response = HttpTestResponse::Text(200, "new");
  response.release = gate.get_future().share();
  server_.route("GET", "/f", response);
  ASSERT_TRUE(SafelyWriteFile(target_, "old", 3, 0644));
  const PromisePtr<void> done = HttpClient::GetFile(server_.url("/f"), target_, false, 10, false);
  ASSERT_TRUE(server_.waitForRequests(1, 10s));
  // While the response is held: the old target and one temporary file beside it.
  const std::vector<std::string> during = Listing();
  // An ASSERT, since during[1] is read next. The temporary name extends "codec.so" and therefore
  // sorts after it, at index 1.
  ASSERT_EQ(during.size(), 2u);
  EXPECT_TRUE(std::regex_match(during[1], std::regex(R"(codec\.so\.tms_dld-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4})")))
      << during[1];
  EXPECT_EQ(ReadFileContents(target_), "old");
  gate.set_value();
  ASSERT_TRUE(WaitSettled(done));
  EXPECT_NO_THROW(done->get());
  EXPECT_EQ(ReadFileContents(target_), "new");
  EXPECT_EQ(Listing(), std::vector<std::string>{"codec.so"});
}

TEST_F(HttpGetFileTest, MissingFolderFailsBeforeAnyRequest) {
  const std::string target = folder_ + "/absent/codec.so";
  const std::exception_ptr error = Download(server_.url("/f"), target);
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    // The comparison with std::errc goes through error conditions, so it does not depend on the
    // platform's raw error number.
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_THAT(e.what(), ::testing::StartsWith("safe_fopen(" + target + ".tms_dld-"));
  } catch (...) {
    ADD_FAILURE() << "not a system error";
  }
  // The temporary file is opened before the request is sent, so a bad folder costs no traffic.
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_TRUE(Listing().empty());
}

}  // namespace
