// How this process reaches the local main server.
#pragma once

#include <string>

// "http://127.0.0.1:<port><path>"; an empty path gives "http://127.0.0.1:<port>/".
std::string LocalServerUrl(const std::string& path, int port);

// The local main server's admin token: the contents of ".LocalAdminToken" in
// the data folder as read by the first call in the process, kept for the life
// of the process ("" when the file was missing or unreadable then). The main
// server writes that file; this process only reads it.
// Thread-safe.
const std::string& GetLocalAdminToken();
