// HttpClient::GetFile: a download that replaces its target only when the whole
// body of a 2xx response has arrived.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include <boost/filesystem.hpp>
#include <fmt/format.h>

#include "foundation/files/Files.h"
#include "foundation/http/HttpClient.h"
#include "foundation/logging/LogContext.h"
#include "foundation/threads/AtScopeExit.h"

namespace {

[[noreturn]] void ThrowSystemError(int error, const char* operation, const std::string& path) {
  throw std::system_error(error, std::generic_category(), fmt::format("{}({})", operation, path));
}

}  // namespace

PromisePtr<void> HttpClient::GetFile(std::string url, std::string target, bool sync, int32_t timeout,
                                     bool stallTimeout, std::string protocols) {
  const LogContextPush logContext("GetFile");
  const std::string temporary = target + ".tms_dld-" + boost::filesystem::unique_path("%%%%-%%%%-%%%%-%%%%").string();
  // Declared before the file, so it runs after the file is closed.
  const AtScopeExit removeTemporary([temporary] { RemoveFile(temporary); });
  UniqueFile file(safe_fopen(temporary, "wb+", 0666));
  if (!file) ThrowSystemError(errno, "safe_fopen", temporary);

  auto context = std::make_shared<HttpContext>(std::move(url), "GET");
  context->downloadFile = file.get();
  context->timeout = timeout;
  context->stallTimeout = stallTimeout;
  context->protocols = std::move(protocols);
  context->closeFiles = false;
  HttpContextPtr done = co_await HttpClient::Submit(context);
  // The download sink wrote nothing of a response outside 200..299.
  done->throwIfFailed();
  done->downloadFile = nullptr;
  done.reset();
  context.reset();

  if (sync) {
    if (std::fflush(file.get()) < 0) ThrowSystemError(errno, "fflush", temporary);
    if (::fsync(::fileno(file.get())) < 0) ThrowSystemError(errno, "fsync", temporary);
  }
  // fclose writes out what is still buffered: a failure there means the
  // temporary file is incomplete and must not replace the target.
  if (std::fclose(file.release()) != 0) ThrowSystemError(errno, "fclose", temporary);
  boost::filesystem::rename(temporary, target);
  co_return;
}
