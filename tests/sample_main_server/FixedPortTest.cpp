// The program at the local main server's fixed address, with the defaults
// the run command uses, reached the way the DLNA server reaches its local main
// server: 127.0.0.1:32400 with the token it reads from ".LocalAdminToken".
// This program runs in its own network namespace.
#include "sample_main_server/HttpServer.h"

#include <signal.h>
#include <semaphore.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "sample_main_server/SampleServerTestSupport.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "support/MainServerTestSettings.h"
#include "support/TempEnvironment.h"

namespace {

TEST(SampleFixedPortTest, DlnaServersLocalClientBrowsesTheSampleWithTheWrittenToken) {
  TempEnvironment environment;  // the DLNA server's data folder is in it
  MainServerTestSettings::Install().set("ProcessedMachineIdentifier", "2c4e6a8b0d1f3e5a7c9b2d4f6e8a0c1b3d5f7e9a");
  const std::string semaphore = UniqueSemaphoreName();
  const struct RemoveAtEnd {
    std::string name;
    ~RemoveAtEnd() { sem_unlink(("/" + name).c_str()); }
  } removeSemaphore{semaphore};
  RunningSampleProgram program({"--placeholder-media", "--data", environment.path("sample"), "--stop-semaphore",
                                semaphore, "--quiet"},
                               environment.path("stderr"));
  ASSERT_TRUE(program.waitForLine("listening on port")) << program.output();
  EXPECT_EQ(program.port(), 32400);

  // The local record takes the token the sample wrote for it.
  const ServerConnection& local = GetLocalServer();
  EXPECT_EQ(local.accessToken, ReadWholeFile(environment.path("sample/access-token")));
  const auto client = TarnClient::Create(local, nullptr, 10);
  const auto [sections, status] = client->getContainer("/library/sections");
  ASSERT_TRUE(sections) << status;
  EXPECT_EQ(sections->items().size(), 4u);

  const auto stopped = program.stopWith(SIGINT);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(WIFEXITED(*stopped) && WEXITSTATUS(*stopped) == 0);
  EXPECT_EQ(SemaphoreCount(semaphore), 1);
}

// A second server on the taken port says so and ends with an error.
TEST(SampleFixedPortTest, PortInUseEndsWithAClearError) {
  TempEnvironment environment;
  HttpServerOptions options;
  options.addresses = {"127.0.0.1"};
  options.port = 32400;
  TranscodeSessions sessions(1, std::chrono::seconds(1));
  Library library(SampleCatalogue(), PlaceholderMediaFolder(), 1000, 1);
  ApiRouter router(library, sessions, ApiSettings{kSampleToken, {}, false}, nullptr);
  HttpServer holder(options, router, sessions);

  const std::string semaphore = UniqueSemaphoreName();
  ChildProcess second(TMS_SAMPLE_MAIN_SERVER,
                      {"--placeholder-media", "--listen", "127.0.0.1", "--data", environment.path("sample"),
                       "--stop-semaphore", semaphore, "--admin-token-file", "none"},
                      ChildProcessOptions{false, environment.path("stderr")});
  const int status = second.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << DescribeStatus(status);
  EXPECT_NE(ReadWholeFile(environment.path("stderr")).find("is another main server running?"), std::string::npos)
      << ReadWholeFile(environment.path("stderr"));
  EXPECT_EQ(SemaphoreCount(semaphore), -1);  // never taken
}

}  // namespace
