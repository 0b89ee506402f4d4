// HttpClient::ConfigureHandle: turns a context into a configured libcurl
// transfer handle. The legacy form and progress interfaces are the ones the
// handles are set up with (CURL_DISABLE_DEPRECATION: src/CMakeLists.txt).
#include <curl/curl.h>
#include <sys/types.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "foundation/http/DynamicDns.h"
#include "foundation/http/HttpCallbacks.h"
#include "foundation/http/HttpClient.h"
#include "foundation/http/HttpContext.h"
#include "foundation/http/HttpNoProxy.h"
#include "foundation/logging/Log.h"
#include "foundation/system/Version.h"

namespace {

// A read function for uploads without a source: there is nothing to read.
std::size_t ReadNothing(char*, std::size_t, std::size_t, void*) { return 0; }

// Concurrent first callers wait in call_once until the global set-up has ended, so no thread makes
// a handle here before that.
void InitializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Sets one option; a refusal is logged with the option's text and the
// configuration goes on.
template <typename Value>
void SetOption(CURL* handle, CURLoption option, Value value, const char* text) {
  // curl_easy_setopt is variadic and reads the value with the type the option demands. Value is
  // passed on unconverted, which is why callers write 1L or cast to long or curl_off_t.
  const CURLcode code = curl_easy_setopt(handle, option, value);
  if (code != CURLE_OK) Log::Printf(LogLevel::Error, "Error issuing %s: %d", text, static_cast<int>(code));
}

// Expects a variable named handle in the calling scope. With CURLOPT_NOSIGNAL and "1", the logged
// text is "curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1)".
#define TMS_SET_OPTION(option, value, argumentText) \
  SetOption(handle, option, value, "curl_easy_setopt(handle, " #option ", " argumentText ")")

// Builds the multipart body as a libcurl list. The PTRNAME, PTRCONTENTS and BUFFERPTR forms keep
// pointers instead of copies, so the parts in ctx.formParts must stay alive and unchanged until
// the transfer is over.
void AddFormParts(CURL* handle, HttpContext& ctx) {
  curl_httppost* first = nullptr;
  curl_httppost* last = nullptr;
  for (const auto& part : ctx.formParts) {
    const auto nameLength = static_cast<long>(part->name.size());
    const char* name = part->name.c_str();
    // A file name makes the part a file upload, whose bytes come from the read callback, from a
    // path, or from memory, tested in that order. A part with fileName "a.txt", contentType
    // "text/plain", no stream and no filePath sends its contents as that file.
    if (!part->fileName.empty()) {
      if (part->stream) {
        curl_formadd(&first, &last, CURLFORM_NAMELENGTH, nameLength, CURLFORM_PTRNAME, name, CURLFORM_CONTENTTYPE,
                     part->contentType.c_str(), CURLFORM_FILENAME, part->fileName.c_str(), CURLFORM_STREAM,
                     ctx.readUserData, CURLFORM_CONTENTSLENGTH, static_cast<long>(part->contentLength),
                     CURLFORM_END);
        // The pointer given as CURLFORM_STREAM is what libcurl hands to the read function, so both
        // settings must name the same source.
        TMS_SET_OPTION(CURLOPT_READDATA, ctx.readUserData, "ctx->readUserData");
        TMS_SET_OPTION(CURLOPT_READFUNCTION, ctx.readCallback, "ctx->readCallback");
      } else if (!part->filePath.empty()) {
        curl_formadd(&first, &last, CURLFORM_NAMELENGTH, nameLength, CURLFORM_PTRNAME, name, CURLFORM_CONTENTTYPE,
                     part->contentType.c_str(), CURLFORM_FILENAME, part->fileName.c_str(), CURLFORM_FILE,
                     part->filePath.c_str(), CURLFORM_END);
      } else if (!part->contentType.empty()) {
        curl_formadd(&first, &last, CURLFORM_NAMELENGTH, nameLength, CURLFORM_PTRNAME, name, CURLFORM_BUFFER,
                     part->fileName.c_str(), CURLFORM_BUFFERPTR, part->contents.data(), CURLFORM_BUFFERLENGTH,
                     static_cast<long>(part->contents.size()), CURLFORM_CONTENTTYPE, part->contentType.c_str(),
                     CURLFORM_END);
      }
    } else {
      curl_formadd(&first, &last, CURLFORM_NAMELENGTH, nameLength, CURLFORM_PTRNAME, name, CURLFORM_CONTENTLEN,
                   static_cast<curl_off_t>(part->contents.size()), CURLFORM_PTRCONTENTS, part->contents.data(),
                   CURLFORM_CONTENTTYPE, part->contentType.c_str(), CURLFORM_END);
    }
  }
  // libcurl does not take over the form list. The context owns it, and its destructor frees the
  // handle before the list.
  ctx.formPost.reset(first);
  TMS_SET_OPTION(CURLOPT_HTTPPOST, first, "first");
}

// Picks one sink: downloadFile wins over writeCallback, and without either the body is collected
// in the context. The two built-in sinks receive the context itself as a raw pointer, so it must
// outlive the transfer.
void SetBodySink(CURL* handle, HttpContext& ctx) {
  if (ctx.downloadFile) {
    TMS_SET_OPTION(CURLOPT_WRITEDATA, &ctx, "ctx.get()");
    TMS_SET_OPTION(CURLOPT_WRITEFUNCTION, simple_download_file_callback, "simple_download_file_callback");
    const off_t size = ftello(ctx.downloadFile);
    // The stream's current position decides, not the file's length. A file positioned at 1000 asks
    // the server for the body from byte 1000 on; a new file at 0, or a failed ftello (-1), asks
    // for all of it.
    if (size > 0) {
      TMS_SET_OPTION(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(size), "size");
      ctx.resumeOffset = size;
    }
  } else if (ctx.writeCallback) {
    TMS_SET_OPTION(CURLOPT_WRITEDATA, ctx.userData, "ctx->userData");
    TMS_SET_OPTION(CURLOPT_WRITEFUNCTION, ctx.writeCallback, "ctx->writeCallback");
  } else {
    TMS_SET_OPTION(CURLOPT_WRITEDATA, &ctx, "ctx.get()");
    TMS_SET_OPTION(CURLOPT_WRITEFUNCTION, simple_write_callback, "simple_write_callback");
  }
}

// The first source present wins: form parts, read callback, upload file, the empty PUT, then
// postData. postData is therefore used for a POST only, and only when nothing else supplies the
// body.
void SetBodySource(CURL* handle, HttpContext& ctx) {
  const bool post = ctx.verb == "POST";
  if (!ctx.formParts.empty()) {
    AddFormParts(handle, ctx);
  } else if (ctx.readCallback) {
    TMS_SET_OPTION(CURLOPT_READDATA, ctx.readUserData, "ctx->readUserData");
    TMS_SET_OPTION(CURLOPT_READFUNCTION, ctx.readCallback, "ctx->readCallback");
    TMS_SET_OPTION(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ctx.uploadSize), "ctx->uploadSize");
    // A POST takes its length from POSTFIELDSIZE, while INFILESIZE serves uploads. As POSTFIELDS
    // stays unset, libcurl fetches the POST body through the read function.
    if (post) {
      TMS_SET_OPTION(CURLOPT_POST, 1L, "1");
      TMS_SET_OPTION(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ctx.uploadSize), "ctx->uploadSize");
    }
  } else if (ctx.uploadFile) {
    // No read function is set in this branch: libcurl's default one calls fread on this pointer,
    // starting at the file's current position.
    TMS_SET_OPTION(CURLOPT_READDATA, ctx.uploadFile, "ctx->uploadFile");
    TMS_SET_OPTION(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ctx.uploadSize), "ctx->uploadSize");
    if (post) {
      TMS_SET_OPTION(CURLOPT_POST, 1L, "1");
      TMS_SET_OPTION(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ctx.uploadSize), "ctx->uploadSize");
    }
  } else if (ctx.verb == "PUT") {
    // An upload of zero bytes. The read function keeps libcurl's default
    // (fread from the null stream) from ever being reached.
    TMS_SET_OPTION(CURLOPT_INFILE, static_cast<void*>(nullptr), "NULL");
    TMS_SET_OPTION(CURLOPT_READFUNCTION, ReadNothing, "ReadNothing");
    TMS_SET_OPTION(CURLOPT_INFILESIZE, 0L, "0");
  } else if (post) {
    TMS_SET_OPTION(CURLOPT_POST, 1L, "1");
    // libcurl keeps this pointer without copying, so postData must not change until the transfer
    // ends. The explicit size below lets the body contain zero bytes.
    TMS_SET_OPTION(CURLOPT_POSTFIELDS, ctx.postData.c_str(), "ctx->postData.c_str()");
    TMS_SET_OPTION(CURLOPT_POSTFIELDSIZE, static_cast<long>(ctx.postData.size()), "ctx->postData.size()");
  }
}

}  // namespace

// Every option holding &ctx or a member's address is a plain pointer that does not keep the
// context alive; its owners must hold it until the transfer is done.
void HttpClient::ConfigureHandle(const HttpContextPtr& context) {
  InitializeCurlOnce();
  HttpContext& ctx = *context;
  // Owned by the context from the start, so that nothing leaks if a step
  // raises; a null handle makes every setting below fail (logged).
  ctx.handle.reset(curl_easy_init());
  CURL* handle = ctx.handle.get();

  TMS_SET_OPTION(CURLOPT_URL, ctx.url.c_str(), "ctx->url.c_str()");
  // The environment's proxy serves other hosts; this machine is always reached directly.
  const std::string noProxy = NoProxyList();
  // libcurl copies string options such as this one, so the local strings here may end with the
  // function. POSTFIELDS is the exception.
  TMS_SET_OPTION(CURLOPT_NOPROXY, noProxy.c_str(), "NoProxyList().c_str()");
  if (ctx.stallTimeout) {
    TMS_SET_OPTION(CURLOPT_LOW_SPEED_LIMIT, 1L, "1");
    TMS_SET_OPTION(CURLOPT_LOW_SPEED_TIME, static_cast<long>(ctx.timeout), "ctx->timeout");
  } else {
    // This limit includes connecting: with the defaults, a connection attempt is given up after 15
    // s and the whole exchange after 90 s.
    TMS_SET_OPTION(CURLOPT_TIMEOUT, static_cast<long>(ctx.timeout), "ctx->timeout");
  }
  TMS_SET_OPTION(CURLOPT_CONNECTTIMEOUT, static_cast<long>(ctx.connectTimeout), "ctx->connectTimeout");
  TMS_SET_OPTION(CURLOPT_TRANSFERTEXT, 0L, "0");
  TMS_SET_OPTION(CURLOPT_HEADER, 0L, "0");
  TMS_SET_OPTION(CURLOPT_FOLLOWLOCATION, ctx.followRedirects ? 1L : 0L, "ctx->followRedirects ? 1 : 0");
  TMS_SET_OPTION(CURLOPT_MAXREDIRS, 8L, "8");
  // Redirect targets are checked against their own list, so setting only the first option would
  // leave redirects on libcurl's defaults.
  if (!ctx.protocols.empty()) {
    TMS_SET_OPTION(CURLOPT_PROTOCOLS_STR, ctx.protocols.c_str(), "ctx->protocols.c_str()");
    TMS_SET_OPTION(CURLOPT_REDIR_PROTOCOLS_STR, ctx.protocols.c_str(), "ctx->protocols.c_str()");
  }
  // Keeps libcurl from using signals for its timeouts, which would not work reliably in a process
  // with many threads.
  TMS_SET_OPTION(CURLOPT_NOSIGNAL, 1L, "1");
  const std::string userAgent = std::string("TarnMediaServer/") + GetAppVersion();
  TMS_SET_OPTION(CURLOPT_USERAGENT, userAgent.c_str(), "StringFormat(\"TarnMediaServer/%s\", GetAppVersion()).c_str()");
  if (ctx.forceHttp10) {
    TMS_SET_OPTION(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0), "CURL_HTTP_VERSION_1_0");
  }
  // libcurl also unpacks the response, so the body sinks see decoded bytes.
  TMS_SET_OPTION(CURLOPT_ACCEPT_ENCODING, "gzip", "\"gzip\"");
  if (!ctx.range.empty()) TMS_SET_OPTION(CURLOPT_RANGE, ctx.range.c_str(), "ctx->range.c_str()");
  const std::string caFile = ctx.cacert.empty() ? GetCertificateFile() : ctx.cacert;
  TMS_SET_OPTION(CURLOPT_CAINFO, caFile.c_str(),
                 "ctx->cacert.empty() ? GetCertificateFile().c_str() : ctx->cacert.c_str()");
  // This replaces only the method word of the request. How the body is handled for PUT and HEAD is
  // set further down.
  if (ctx.verb != "GET" && ctx.verb != "POST") {
    TMS_SET_OPTION(CURLOPT_CUSTOMREQUEST, ctx.verb.c_str(), "ctx->verb.c_str()");
  }
  SetBodySink(handle, ctx);
  SetBodySource(handle, ctx);
  if (!ctx.username.empty()) {
    TMS_SET_OPTION(CURLOPT_USERNAME, ctx.username.c_str(), "ctx->username.c_str()");
    TMS_SET_OPTION(CURLOPT_PASSWORD, ctx.password.c_str(), "ctx->password.c_str()");
  }
  // A PUT with form parts stays out, because UPLOAD would replace the multipart body with a raw
  // upload.
  if (ctx.verb == "PUT" && ctx.formParts.empty()) {
    TMS_SET_OPTION(CURLOPT_UPLOAD, 1L, "true");
  } else if (ctx.verb == "HEAD") {
    // Without this, libcurl would wait for the body that a HEAD response's Content-Length merely
    // describes.
    TMS_SET_OPTION(CURLOPT_NOBODY, 1L, "1");
  }
  TMS_SET_OPTION(CURLOPT_PREREQDATA, &ctx, "ctx.get()");
  TMS_SET_OPTION(CURLOPT_PREREQFUNCTION, PrereqCallback, "PrereqCallback");
  if (ctx.resolveDynamicDns) {
    if (const std::string entry = DynamicDnsResolveEntry(ctx.url); !entry.empty()) {
      // On failure the append returns null and leaves the old list intact, so ownership is given
      // up only after success. Releasing first matters because appending to a non-empty list
      // returns the same head, which reset would otherwise free.
      curl_slist* list = curl_slist_append(ctx.slistResolve.get(), entry.c_str());
      if (list) {
        ctx.slistResolve.release();
        ctx.slistResolve.reset(list);
        // The list is not copied either, hence its place in the context.
        TMS_SET_OPTION(CURLOPT_RESOLVE, list, "ctx->slistResolve");
      }
    }
  }
  TMS_SET_OPTION(CURLOPT_WRITEHEADER, &ctx, "ctx.get()");
  TMS_SET_OPTION(CURLOPT_HEADERFUNCTION, HeaderReceived, "HeaderReceived");
  // libcurl leaves progress reporting off by default, so the callback would not run without
  // NOPROGRESS set to 0.
  if (ctx.progress) {
    TMS_SET_OPTION(CURLOPT_NOPROGRESS, 0L, "0");
    TMS_SET_OPTION(CURLOPT_PROGRESSFUNCTION, ProgressCallback, "ProgressCallback");
    TMS_SET_OPTION(CURLOPT_PROGRESSDATA, &ctx, "ctx.get()");
  }
  // libcurl writes its message straight into the context's array, which must therefore exist as
  // long as the handle uses it.
  TMS_SET_OPTION(CURLOPT_ERRORBUFFER, ctx.error, "ctx->error");
  if (ctx.maxDownloadSize != 0) {
    TMS_SET_OPTION(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(ctx.maxDownloadSize), "ctx->maxDownloadSize");
  }
  TMS_SET_OPTION(CURLOPT_SSL_CTX_FUNCTION, SSLCTXCallback, "SSLCTXCallback");
}

// Local to this source, also where it is compiled together with others.
#undef TMS_SET_OPTION
