/*
 * Turns a server's root document into a small record that callers share. A lookup in the
 * process-wide cache comes first; on a miss a temporary connection and client download "/", and
 * the needed attributes are copied out. The record enters the cache only once it is complete,
 * since other threads may read it from then on.
 */
#include "server_client/ServerProperties.h"

#include <cstdint>

#include "foundation/logging/Log.h"
#include "foundation/threads/NoDestructor.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TimedCache.h"

namespace {

constexpr int64_t kServerPropertiesMaxAge = 600;
constexpr int kServerPropertiesSweepPeriod = 10;
constexpr int32_t kRootDocumentTimeoutSeconds = 10;

}  // namespace

std::shared_ptr<ServerProperties> ServerProperties::Get(const std::string& url, const std::string& token) {
  // The URL alone is the key, so a hit ignores `token` and may return a record read with a
  // different one.
  if (std::shared_ptr<ServerProperties> cached = ServerPropertiesCache().lookup(url)) return cached;

  ServerConnection server;
  server.url = url;
  server.accessToken = token;
  const std::shared_ptr<TarnClient> client = TarnClient::Create(server, nullptr, kRootDocumentTimeoutSeconds);
  const std::shared_ptr<TarnContainer> root = client->getContainer("/").first;
  if (!root) {
    Log::Printf(LogLevel::Error, "Unable to contact server %s", url.c_str());
    return nullptr;
  }

  auto properties = std::make_shared<ServerProperties>();
  properties->url = url;
  properties->token = token;
  root->get("myTarnUsername", properties->myTarnUsername);
  int32_t multiuser = 0;
  // An absent or non-integer attribute makes `get` fail, which counts as single-user.
  properties->multiuser = root->get("multiuser", multiuser) && multiuser != 0;
  std::string serverClass;
  properties->secondary = root->get("serverClass", serverClass) && serverClass == "secondary";
  ServerPropertiesCache().store(url, properties);
  return properties;
}

TimedCache<ServerProperties>& ServerPropertiesCache() {
  static NoDestructor<TimedCache<ServerProperties>> cache(kServerPropertiesMaxAge, kServerPropertiesSweepPeriod);
  return *cache;
}
