// Whether a main server takes playback timelines from this server.
#pragma once

struct ServerConnection;

// True for the online service and the local main server; otherwise asks the
// server's properties (ServerProperties::Get, which may block on a first
// download): a multi-user server takes them, any other only when it is not a
// secondary server and either its address is private or its account is the
// one signed in here (the preference TarnOnlineUsername). False, with an
// ERROR line, when the properties cannot be had (also when the server's root
// document is not XML). Never throws for what the server answers.
bool ShouldSendTimelines(const ServerConnection& server);
