// Feeds arbitrary main-server documents through the conversion a Browse
// makes: the server client's reading of a MediaContainer document (given as
// the reply's body, so nothing is fetched), then each element converted to
// DIDL objects for a fixed client profile, recorded in an object-id database
// of a temporary folder made once per process, and written as DIDL-Lite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "client_profiles/ClientProfileReader.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/TarnToDlnaConverter.h"
#include "kit/PLT_Didl.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"

namespace {

struct DidlFuzzSetup {
  DidlFuzzSetup() {
    char pattern[] = "/tmp/fuzz_didl_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) __builtin_trap();
    ::setenv("TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", pattern, 1);
    ClientProfileFile file{TMS_FUZZ_CLIENT_PROFILE, {}};
    if (!ClientProfileReader::read(file) || file.profiles.size() != 1) __builtin_trap();
    profile = file.profiles.front();
    ServerConnection server;
    server.machineIdentifier = "abc";
    // Never reached: the documents come as bodies.
    server.url = "http://127.0.0.1:9";
    server.accessToken = "fuzz-token";
    server.local = true;
    client = TarnClient::Create(server, profile, 60);
    database = std::make_unique<ObjectIdManagerDatabaseLoader>();
  }

  std::shared_ptr<const ClientProfile> profile;
  std::shared_ptr<TarnClient> client;
  std::unique_ptr<ObjectIdManagerDatabaseLoader> database;
  const NPT_HttpRequestContext context{NPT_SocketAddress(NPT_IpAddress(0xc0a8010a), 32469),
                                       NPT_SocketAddress(NPT_IpAddress(0xc0a80132), 50123)};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static DidlFuzzSetup setup;
  std::shared_ptr<TarnContainer> container;
  try {
    container = setup.client
                    ->downloadContainer("/library/sections/1/all", {},
                                        std::string(reinterpret_cast<const char*>(data), size), {}, {})
                    ->wait()
                    .first;
  } catch (const std::exception&) {
    return 0;  // not well-formed XML
  }
  if (!container) return 0;
  for (const std::shared_ptr<TarnItem>& element : container->items()) {
    if (!element) __builtin_trap();
    TarnToDlnaConverter converter(setup.context, setup.profile);
    for (const PLT_MediaObjectReference& object : converter.makeItems(*setup.database, container, "0", element)) {
      if (!object || object->m_ObjectID.empty()) __builtin_trap();
      std::string didl;
      if (PLT_Didl::ToDidl(*object, PLT_Didl::kFilterAll, didl) != NPT_SUCCESS || didl.empty()) __builtin_trap();
    }
  }
  return 0;
}
