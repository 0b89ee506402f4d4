// Fetching a missing codec module: the catalogue request to the suite's codec
// service, the verified download next to the module's final place and the
// move into the version folder.
#include "media_decisions/CodecManager.h"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include <boost/filesystem.hpp>

extern "C" {
#include <libavutil/avutil.h>
}

#include "foundation/files/Files.h"
#include "foundation/http/HttpClient.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/system/IdentityHeaders.h"
#include "foundation/text/CryptoHash.h"
#include "foundation/threads/AtScopeExit.h"
#include "foundation/url/QueryString.h"
#include "foundation/url/Url.h"
#include "foundation/xml/Xml.h"
#include "media_decisions/CodecServiceUrl.h"
#include "media_decisions/CodecTables.h"
#include "server_client/TarnClient.h"

namespace {

constexpr int32_t kCodecServiceTimeout = 30;

const char* DirectionWord(CodecManager::Type direction) {
  return direction == CodecManager::Decoder ? "decoder" : "encoder";
}

}  // namespace

// The first caller for a module leaves a pending promise in inFlight_, runs the download and
// settles that promise; callers that come meanwhile for the same implementation and direction only
// wait on it. The parameters are taken by value because they are needed after the coroutine has
// suspended.
PromisePtr<std::string> CodecManager::fetchCodecIfNeededP(std::string implementation, Type direction) {
  const std::string path = modulePath(implementation, direction);
  if (FileExists(path)) co_return path;

  PromisePtr<std::string> shared;
  {
    std::unique_lock lock(inFlightMutex_);
    // Asked again under the lock: another fetch may have put the file in place and removed its
    // entry since the first look, and this caller would then ask the catalogue for nothing.
    if (FileExists(path)) co_return path;
    PromisePtr<std::string>& entry = inFlight_[ModuleKey(implementation, direction)];
    if (entry) {
      shared = entry;
      // Released before the wait, since the coroutine may resume on another thread and a
      // std::mutex must be unlocked by the thread that locked it.
      lock.unlock();
      co_return co_await shared;
    }
    entry = Promise<std::string>::Create();
    // A copy is kept because `entry` refers into the map and dies when closeEntry erases it.
    shared = entry;
  }

  // Settles the shared promise and removes the entry: before this fetch's
  // own promise is settled on the normal path (so that nothing touches the
  // manager after its caller has been woken), or while an exception leaves.
  // A std::function rather than a bare lambda: the coroutine frame holds it,
  // and a frame field of a closure type breaks builds that compile this
  // source inside another (-Wsubobject-linkage).
  bool entryOpen = true;
  const std::function<void(const std::string&)> closeEntry = [this, shared, implementation, direction,
                                                               &entryOpen](const std::string& result) {
    entryOpen = false;
    shared->resolve(result);
    const std::lock_guard lock(inFlightMutex_);
    inFlight_.erase(ModuleKey(implementation, direction));
  };
  // Declared after closeEntry and entryOpen, so it runs while both still exist. On an exception
  // the waiting callers get "" instead of waiting forever.
  const AtScopeExit closeOnException([&closeEntry, &entryOpen] {
    if (entryOpen) closeEntry("");
  });

  Log::Printf(LogLevel::Info, "CodecManager: obtaining %s '%s'", DirectionWord(direction), implementation.c_str());
  const bool downloaded = co_await downloadCodec(CodecModuleName(implementation, direction), path);
  std::string result;
  if (downloaded) {
    // The "aac_lc" row lists just the profile "lc" and stands before the "aac" row, which lists
    // none; once the wider module is there, the narrow one is removed.
    if (implementation == "aac" && direction == Decoder && isCodecAvailable("aac_lc", Decoder)) {
      RemoveFile(modulePath("aac_lc", Decoder));
    }
    result = path;
  }
  closeEntry(result);
  co_return result;
}

PromisePtr<bool> CodecManager::downloadCodec(std::string moduleName, std::string modulePath) {
  const SettingsSource& settings = GetSettings();
  const std::map<std::string, std::string> parameters = {
      {"build", "linux-x86_64-standard"},
      {"deviceId", deviceId},
      {"oldestPreviousVersion", settings.getString("OldestPreviousVersion")},
      {"version", av_version_info()},
  };
  const std::string url = settings.getString("TarnOnlineUrl") + "/api/codecs/" + UrlEncode(moduleName) +
                          BuildQueryString(parameters, true, true);

  bool found = false;
  std::string moduleUrl;
  std::string digest;
  // Checked before the request leaves, because the query carries the device identifier and the
  // reply supplies both the module's URL and its digest.
  if (!IsAllowedCodecServiceUrl(url)) {
    Log::Printf(LogLevel::Error, "Codecs: refusing to ask for codecs over an unauthenticated connection: %s",
                url.c_str());
  } else {
    const HttpContextPtr exchange =
        co_await MakeGetRequest(url, kCodecServiceTimeout, GetIdentityHeaders(false), 0);
    // Another status, a body that yields no document and a reply without a "Codec" child all leave
    // `found` false and end in the one error below.
    if (exchange->httpCode >= 200 && exchange->httpCode <= 299) {
      // The nodes live in the document: read what is needed while it exists.
      if (const std::shared_ptr<XmlDocument> document = XmlDocument::FromString(exchange->body)) {
        const std::shared_ptr<XmlNode> root = document->getRootElement();
        if (const std::shared_ptr<XmlNode> codec = root ? root->getChild("Codec") : nullptr) {
          found = true;
          moduleUrl = codec->getAttribute("url");
          digest = codec->getAttribute("fileSha");
        }
      }
    }
  }
  if (!found) {
    Log::Printf(LogLevel::Error, "Codecs: Failed to download XML for codec '%s'", moduleName.c_str());
    co_return false;
  }
  co_return co_await downloadCodecFile(moduleUrl, modulePath, digest);
}

PromisePtr<bool> CodecManager::downloadCodecFile(std::string url, std::string modulePath, std::string digest) {
  std::string failure;
  try {
    CryptoHash hash(kSha1Nid);
    // A mismatching file stays where it is until the rename replaces it, so a failed download does
    // not take the old module away.
    if (FileExists(modulePath)) {
      if (hash.HashFile(modulePath) == digest) {
        Log::Printf(LogLevel::Warn, "Already had matching file %s", modulePath.c_str());
        co_return true;
      }
      Log::Printf(LogLevel::Debug, "Had file for %s but sha1 sum mismatched", url.c_str());
    }
    if (!IsAllowedCodecServiceUrl(url)) {
      throw std::runtime_error("Refusing to download a codec from '" + url + "': only https (or http on loopback)");
    }
    // Placed beside the final file so that the rename stays on one filesystem and swaps the module
    // in as one step; the random part keeps parallel downloads apart.
    const std::string temporary =
        modulePath + ".tmp-" + boost::filesystem::unique_path("%%%%-%%%%-%%%%-%%%%").string();
    const AtScopeExit removeTemporary([temporary] { RemoveFile(temporary, true); });
    co_await HttpClient::GetFile(url, temporary, true, kCodecServiceTimeout, true, CodecServiceProtocols(url));
    // Verified under the temporary name, because fetchCodecIfNeededP accepts whatever exists at
    // modulePath without looking at a digest.
    if (hash.HashFile(temporary) != digest) throw std::runtime_error("Failed to verify SHA1sum of codec!");
    boost::filesystem::rename(temporary, modulePath);
    co_return true;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  Log::Printf(LogLevel::Error, "Codecs: Download failed: %s", failure.c_str());
  co_return false;
}
