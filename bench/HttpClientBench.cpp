// Throughput of HttpClient against a bare libcurl multi loop: 2,000 GETs of a
// 4 KB body from the loopback test server, 16 in flight, for each side in the
// same run. Prints both rates and their ratio (HttpClient / bare loop).
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/http/HttpClient.h"
#include "foundation/http/HttpContext.h"
#include "foundation/threads/ProcessStop.h"
#include "support/HttpTestServer.h"

namespace {

constexpr int kRequests = 2000;
constexpr int kInFlight = 16;
constexpr int kRounds = 9;
constexpr std::size_t kBodySize = 4096;

using Clock = std::chrono::steady_clock;

// One of kInFlight request chains through HttpClient: each exchange starts
// when the chain's previous one has completed.
PromisePtr<int> ClientChain(std::string url, std::atomic<int>* next) {
  int failures = 0;
  while (next->fetch_add(1) < kRequests) {
    const HttpContextPtr done = co_await HttpClient::Submit(std::make_shared<HttpContext>(url, "GET"));
    if (done->httpCode != 200 || done->body.size() != kBodySize) ++failures;
  }
  co_return failures;
}

double RunClient(const std::string& url) {
  std::atomic<int> next{0};
  const auto start = Clock::now();
  std::vector<PromisePtr<int>> chains;
  for (int i = 0; i < kInFlight; ++i) chains.push_back(ClientChain(url, &next));
  int failures = 0;
  for (const auto& chain : chains) failures += chain->wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failures > 0) std::fprintf(stderr, "HttpClient: %d failed requests\n", failures);
  return kRequests / seconds;
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The same work with libcurl alone: a fresh easy handle per request with
// the options every exchange needs, one multi handle, one thread.
double RunBareLoop(const std::string& url) {
  CURLM* multi = curl_multi_init();
  std::vector<std::string> bodies(kInFlight);
  std::vector<int> slots(kInFlight);
  for (int slot = 0; slot < kInFlight; ++slot) slots[slot] = slot;
  int started = 0;
  int finished = 0;
  int failures = 0;
  const auto add = [&](int slot) {
    CURL* handle = curl_easy_init();
    bodies[slot].clear();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &bodies[slot]);
    curl_easy_setopt(handle, CURLOPT_PRIVATE, &slots[slot]);
    curl_multi_add_handle(multi, handle);
    ++started;
  };
  const auto start = Clock::now();
  for (int slot = 0; slot < kInFlight; ++slot) add(slot);
  while (finished < kRequests) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* handle = message->easy_handle;
      const CURLcode result = message->data.result;
      char* data = nullptr;
      curl_easy_getinfo(handle, CURLINFO_PRIVATE, &data);
      const int slot = *reinterpret_cast<int*>(data);
      long status = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
      if (result != CURLE_OK || status != 200 || bodies[slot].size() != kBodySize) ++failures;
      curl_multi_remove_handle(multi, handle);
      curl_easy_cleanup(handle);
      ++finished;
      if (started < kRequests) add(slot);
    }
    if (finished < kRequests) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  curl_multi_cleanup(multi);
  if (failures > 0) std::fprintf(stderr, "bare loop: %d failed requests\n", failures);
  return kRequests / seconds;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  HttpTestServer server;
  server.route("GET", "/4k", HttpTestResponse::Text(200, std::string(kBodySize, 'x'), "application/octet-stream"));
  const std::string url = server.url("/4k");

  // Warm both sides up (connections, first-use set-up), then alternate rounds
  // and compare the sides' medians: single rounds on a shared machine vary by
  // a third, in both directions.
  RunClient(url);
  RunBareLoop(url);
  std::vector<double> clientRates;
  std::vector<double> bareRates;
  for (int round = 0; round < kRounds; ++round) {
    clientRates.push_back(RunClient(url));
    bareRates.push_back(RunBareLoop(url));
  }
  const double client = Median(clientRates);
  const double bare = Median(bareRates);
  std::printf("%d GETs of %zu bytes, %d in flight, median of %d rounds\n", kRequests, kBodySize, kInFlight, kRounds);
  std::printf("HttpClient:         %8.0f requests/s\n", client);
  std::printf("bare libcurl multi: %8.0f requests/s\n", bare);
  std::printf("ratio:              %8.2f\n", client / bare);
  StopProcessThreads();
  return 0;
}
