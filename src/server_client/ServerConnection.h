// The value that names one main server: which machine it is, where its HTTP
// API lives, which token opens it, and three facts about it. Every holder
// keeps its own copy; nothing is shared.
#pragma once

#include <string>
#include <string_view>

struct ServerConnection {
  std::string machineIdentifier;
  // Base URL of the server's HTTP API.
  std::string url;
  // Token sent with requests to this server; may be empty.
  std::string accessToken;
  // Display name of the server.
  std::string name;
  // The signed-in account owns this server.
  bool owned = false;
  // The server is on the local network.
  bool local = false;
  // The token travels as "X-Tarn-Api-Token" instead of "X-Tarn-Token". No
  // builder in the system sets it.
  bool useApiToken = false;
};

// The machine identifier that names the local main server wherever a record
// is stored or compared.
inline constexpr std::string_view kLocalServerIdentifier = "0000000000000000100000000000000000000000";
// The machine identifier of the suite's online service.
inline constexpr std::string_view kOnlineServerIdentifier = "ffffffffffffffffefffffffffffffffffffffff";

// The process-wide record of the local main server, built on the first call
// (thread-safe) and never changed afterwards: machineIdentifier is the
// preference ProcessedMachineIdentifier, url "http://127.0.0.1:32400/",
// accessToken the local admin token, owned and local set. When building it
// throws, nothing is stored, the exception reaches the caller and the next
// call tries again.
const ServerConnection& GetLocalServer();

// True when `machineIdentifier` is kLocalServerIdentifier (tested without
// touching GetLocalServer) or, when it is not empty, equals the local
// server's own identifier byte for byte. The empty text never names the
// local server, also while ProcessedMachineIdentifier is empty.
bool IsLocalServer(std::string_view machineIdentifier);
