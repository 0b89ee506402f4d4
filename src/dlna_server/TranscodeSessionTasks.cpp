#include "dlna_server/TranscodeSessionTasks.h"

#include <utility>

#include "foundation/http/HttpClient.h"
#include "foundation/http/HttpHeaders.h"
#include "foundation/threads/GlobalThreadPool.h"

namespace {

// The main server answers a ping or stop at once; the limit only bounds a
// server that hangs.
constexpr int32_t kSessionRequestTimeoutSeconds = 90;

class PoolTranscodeSessionTasks final : public TranscodeSessionTasks {
 public:
  void PostDelayed(Task task, int64_t delayUs) override {
    // Nothing cancels these tasks: the registry decides by its generations.
    GlobalThreadPool::GetSingleton().PostDelayed(std::move(task), delayUs);
  }

  void Get(const std::string& url) override {
    try {
      HttpClient::Get(url, kSessionRequestTimeoutSeconds, HttpHeaders());
    } catch (...) {
      // Fire and forget: a main server that cannot be reached ends the
      // session on its own.
    }
  }
};

}  // namespace

std::shared_ptr<TranscodeSessionTasks> MakePoolTranscodeSessionTasks() {
  return std::make_shared<PoolTranscodeSessionTasks>();
}
