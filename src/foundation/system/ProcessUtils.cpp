#include "foundation/system/ProcessUtils.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

using Pipe2Function = int (*)(int*, int);

// pipe2 when the C library has it; looked up at run time so that the binary
// also runs on systems whose library lacks it.
Pipe2Function FindPipe2() {
  static const Pipe2Function pipe2 = reinterpret_cast<Pipe2Function>(::dlsym(RTLD_DEFAULT, "pipe2"));
  return pipe2;
}

}  // namespace

int CreatePipe(int descriptors[2]) {
  if (const Pipe2Function pipe2 = FindPipe2()) {
    const int result = pipe2(descriptors, O_CLOEXEC);
    if (result == 0 || errno != ENOSYS) return result;
  }
  const int result = ::pipe(descriptors);
  if (result == 0) {
    ::fcntl(descriptors[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(descriptors[1], F_SETFD, FD_CLOEXEC);
  }
  return result;
}

pthread_t CurrentThreadId() { return ::pthread_self(); }
