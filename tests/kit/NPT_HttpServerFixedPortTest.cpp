/*
 * Runs NPT_HttpServer on one fixed port across all interfaces and checks the address it reports,
 * the error for a taken port and the release of the port on Stop. Each test starts its own server
 * on the same number, so these tests cannot run at the same time as one another on one machine.
 */
#include "kit/NPT_HttpServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/RawHttpConnection.h"

namespace {

constexpr uint16_t kDevicePort = 32469;

// Records the addresses of each request's connection.
class AddressHandler : public NPT_HttpRequestHandler {
 public:
  NPT_Result SetupResponse(NPT_HttpRequest&, const NPT_HttpRequestContext& context,
                           NPT_HttpResponse& response) override {
    local = context.GetLocalAddress().ToString();
    auto entity = std::make_unique<NPT_HttpEntity>();
    entity->SetInputStream(local);
    response.SetEntity(std::move(entity));
    return NPT_SUCCESS;
  }
  std::string local;
};

NPT_HttpServerOptions DeviceOptions() {
  NPT_HttpServerOptions options;
  options.address = NPT_IpAddress::Any;
  options.port = kDevicePort;
  return options;
}

TEST(NPT_HttpServerFixedPortTest, ListensOnAllInterfacesAndReportsTheAddressConnectedTo) {
  auto handler = std::make_shared<AddressHandler>();
  NPT_HttpServer server(DeviceOptions(), handler);
  ASSERT_EQ(server.Start(), NPT_SUCCESS);
  EXPECT_EQ(server.GetPort(), kDevicePort);
  RawHttpConnection connection(kDevicePort);
  connection.send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  // `Connection: close` makes this read return. Waiting for it also puts the look at `local` after
  // the handler has run.
  connection.readUntilClose();
  // The server is bound to the wildcard address, but the context has to give the address this
  // client actually reached.
  EXPECT_EQ(handler->local, "127.0.0.1:32469");
}

TEST(NPT_HttpServerFixedPortTest, PortInUseIsReportedAndNoOtherPortIsTaken) {
  NPT_HttpServer first(DeviceOptions(), std::make_shared<AddressHandler>());
  ASSERT_EQ(first.Start(), NPT_SUCCESS);
  NPT_HttpServer second(DeviceOptions(), std::make_shared<AddressHandler>());
  EXPECT_EQ(second.Start(), NPT_ERROR_ADDRESS_IN_USE);
  // Pins the numeric value, so renumbering the error codes fails here.
  EXPECT_EQ(NPT_ERROR_ADDRESS_IN_USE, -20412);
}

TEST(NPT_HttpServerFixedPortTest, PortIsFreeAgainAfterStop) {
  {
    NPT_HttpServer server(DeviceOptions(), std::make_shared<AddressHandler>());
    ASSERT_EQ(server.Start(), NPT_SUCCESS);
    RawHttpConnection connection(kDevicePort);
    connection.send("GET / HTTP/1.1\r\n\r\n");
    // Waits for part of the answer, so the connection is established and still open when Stop is
    // called. The server then closes first, which can leave the port in TIME_WAIT, and the next
    // Start must succeed all the same.
    connection.readAtLeast(10);
    server.Stop();
  }
  NPT_HttpServer again(DeviceOptions(), std::make_shared<AddressHandler>());
  EXPECT_EQ(again.Start(), NPT_SUCCESS);
}

}  // namespace
