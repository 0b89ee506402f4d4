#include "kit/GenaEventSender.h"

#include <pthread.h>

#include "foundation/logging/Log.h"
#include "kit/NPT_HttpClient.h"

GenaEventSender::GenaEventSender(std::vector<PLT_ServiceReference> services, GenaEventSenderOptions options)
    : services_(std::move(services)), options_(options) {}

GenaEventSender::~GenaEventSender() { Stop(); }

void GenaEventSender::Start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  abandon_ = false;
  thread_ = std::thread([this] { Run(); });
}

void GenaEventSender::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  abandon_ = true;
  wake_.notify_all();
  thread_.join();
}

void GenaEventSender::QueueInitial(const PLT_ServiceReference& service, GenaNotification notification) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({service, std::move(notification), std::chrono::steady_clock::now() + options_.initialDelay});
  }
  wake_.notify_all();
}

void GenaEventSender::Run() {
  pthread_setname_np(pthread_self(), "TMS GENA");
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    // Change events go behind the initial events already queued, so a new
    // subscriber's SEQ 0 always precedes its SEQ 1.
    for (const PLT_ServiceReference& service : services_) {
      for (GenaNotification& notification : service->TakeDueChangeEvents(now, options_.moderation)) {
        queue_.push_back({service, std::move(notification), now});
      }
    }
    if (!queue_.empty() && queue_.front().due <= now) {
      const Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Deliver(job);
      lock.lock();
      continue;
    }
    auto until = now + options_.tick;
    if (!queue_.empty()) until = std::min(until, queue_.front().due);
    wake_.wait_until(lock, until);
  }
}

void GenaEventSender::Deliver(const Job& job) const {
  const GenaNotification& notification = job.notification;
  NPT_HttpClient client;
  client.SetTimeouts(options_.connectTimeout, options_.ioTimeout);
  bool delivered = false;
  for (const std::string& callback : notification.callbacks) {
    if (abandon_) return;
    NPT_HttpRequest request(callback, "NOTIFY");
    request.GetHeaders().SetHeader("NT", "upnp:event");
    request.GetHeaders().SetHeader("NTS", "upnp:propchange");
    request.GetHeaders().SetHeader("SID", notification.sid);
    request.GetHeaders().SetHeader("SEQ", std::to_string(notification.seq));
    auto entity = std::make_unique<NPT_HttpEntity>();
    entity->SetContentType("text/xml; charset=\"utf-8\"");
    entity->SetInputStream(notification.body);
    request.SetEntity(std::move(entity));
    std::unique_ptr<NPT_HttpResponse> response;
    const NPT_Result result = client.SendRequest(request, response);
    if (result == NPT_SUCCESS && response->GetStatusCode() >= 200 && response->GetStatusCode() < 300) {
      delivered = true;
      break;
    }
    Log::Format(LogLevel::Debug, "GENA: event {} of {} to {} failed: {}", notification.seq, notification.sid,
                callback, result == NPT_SUCCESS ? response->GetStatusCode() : result);
  }
  job.service->ReportDelivery(notification.sid, delivered);
}
