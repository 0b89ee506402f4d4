// The optional TLS key log: a debugging aid that appends the secrets of every
// TLS session the HTTP client opens to the file named by the preference
// TLSKeyLogPath, so captured traffic can be decrypted. Off while the
// preference is empty.
//
// Threading: the file is opened once per process under a once-only guard;
// lines are written by OpenSSL from the transfer thread.
#pragma once

#include <string>

#include "foundation/files/Files.h"

// Opens the key log once per process (first call only), then, when it is
// open, makes OpenSSL report the keys of `tlsContext` (an SSL_CTX*) to it.
void InstallTlsKeyLog(void* tlsContext);

// Opens `path` for appending, creating it with mode 0600. Refuses (logged at
// ERROR, null) a symbolic link, anything but a regular file, and an existing
// file that its group or others may read. Writes are unbuffered.
UniqueFile OpenTlsKeyLogFile(const std::string& path);

// Appends one key line and a newline to the open key log.
void WriteTlsKeyLogLine(const char* line);

// Test-only: forgets the once-only state, so the next InstallTlsKeyLog reads
// the preference again. REQUIRES: no transfer is running.
void ResetTlsKeyLogForTesting();
