// Benchmarks that start the DLNA server on its fixed ports run in a private
// network namespace (only loopback, multicast routed to it) and with an empty
// /dev/shm of their own, so the stop semaphore's fixed name is theirs alone.
#pragma once

// Re-runs this program there (through tests/support/netns-run.sh and a mount
// namespace) unless it already runs there; returns only when it does. Ends the
// process when the namespaces cannot be made.
void RunInPrivateNamespaces(int argc, char** argv);
