// Test helper: a sample media server device of the UPnP layer. Its delegate
// answers Browse with a small fixed DIDL-Lite listing and records every call,
// so tests can see how the device routed an action.
//
//   object id "missing": UPnP error 701 "No such object"
//   object id "fail":    failure without an error (the layer answers 800)
//   anything else:       the listing, UpdateID "7"
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/PLT_MediaConnect.h"

class SampleMediaDelegate : public PLT_MediaServerDelegate {
 public:
  static constexpr const char* kDidl =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
      "<container id=\"1\" parentID=\"0\" restricted=\"1\" childCount=\"1\"><dc:title>Films &amp; Shows</dc:title>"
      "<upnp:class>object.container.storageFolder</upnp:class></container>"
      "<item id=\"2\" parentID=\"0\" restricted=\"1\"><dc:title>Song</dc:title>"
      "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
      "<res protocolInfo=\"http-get:*:audio/mpeg:*\">http://127.0.0.1:32469/object/2/file.mp3</res></item>"
      "</DIDL-Lite>";

  // "<operation> <id>[ <criteria>]" per call, in order.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  NPT_Result OnBrowseMetadata(PLT_ActionReference& action, const char* objectId, const char* /*filter*/,
                              uint32_t /*startingIndex*/, uint32_t /*requestedCount*/, const char* /*sortCriteria*/,
                              const PLT_HttpRequestContext& /*context*/) override {
    return answer(*action, std::string("BrowseMetadata ") + objectId, objectId);
  }
  NPT_Result OnBrowseDirectChildren(PLT_ActionReference& action, const char* objectId, const char* /*filter*/,
                                    uint32_t /*startingIndex*/, uint32_t /*requestedCount*/,
                                    const char* /*sortCriteria*/, const PLT_HttpRequestContext& /*context*/) override {
    return answer(*action, std::string("BrowseDirectChildren ") + objectId, objectId);
  }
  NPT_Result OnSearchContainer(PLT_ActionReference& action, const char* containerId, const char* searchCriteria,
                               const char* /*filter*/, uint32_t /*startingIndex*/, uint32_t /*requestedCount*/,
                               const char* /*sortCriteria*/, const PLT_HttpRequestContext& /*context*/) override {
    return answer(*action, std::string("Search ") + containerId + " " + searchCriteria, containerId);
  }
  NPT_Result ProcessFileRequest(NPT_HttpRequest& request, const NPT_HttpRequestContext& /*context*/,
                                NPT_HttpResponse& response) override {
    record("File " + request.GetUrl().GetPath());
    auto entity = std::make_unique<NPT_HttpEntity>();
    entity->SetContentType("text/plain");
    entity->SetInputStream("file " + request.GetUrl().GetPath());
    return response.SetEntity(std::move(entity));
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  NPT_Result answer(PLT_Action& action, std::string call, const std::string& id) {
    record(std::move(call));
    if (id == "missing") {
      action.SetError(701, "No such object");
      return NPT_FAILURE;
    }
    if (id == "fail") return NPT_FAILURE;
    NPT_Result result = action.SetArgumentValue("Result", kDidl);
    if (result == NPT_SUCCESS) result = action.SetArgumentValue("NumberReturned", "2");
    if (result == NPT_SUCCESS) result = action.SetArgumentValue("TotalMatches", "2");
    // The layer matches out-argument names ignoring case.
    if (result == NPT_SUCCESS) result = action.SetArgumentValue("UpdateId", "7");
    return result;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The sample device: a media server with the sample delegate, description
// fields filled in, one icon, and a GetProtocolInfo that a test can make fail.
class SampleMediaServer : public PLT_MediaConnect {
 public:
  static constexpr const char* kUdn = "4d696e69-6d65-6469-6173-657276657231";

  explicit SampleMediaServer(uint16_t port = 0) : PLT_MediaConnect("Sample Media", false, kUdn, port, false) {
    SetDelegate(delegate_);
    SetByeByeFirst(false);
    std::lock_guard lock(GetLock());
    PLT_DeviceFields& fields = GetFields();
    fields.manufacturer = "Sample Maker";
    fields.manufacturerURL = "http://maker.example/";
    fields.modelDescription = "Sample media server";
    fields.modelName = "Sample Server";
    fields.modelNumber = "1.2";
    fields.modelURL = "http://maker.example/server";
    AddIcon(PLT_DeviceIcon("image/png", 48, 48, 24, "/icons/48.png"));
  }

  SampleMediaDelegate& delegate() { return *delegate_; }
  bool failProtocolInfo = false;

 protected:
  NPT_Result OnGetProtocolInfo(PLT_ActionReference& action, const PLT_HttpRequestContext& /*context*/) override {
    if (failProtocolInfo) return NPT_FAILURE;
    NPT_Result result = action->SetArgumentValue("Source", "http-get:*:audio/mpeg:*");
    if (result == NPT_SUCCESS) result = action->SetArgumentValue("Sink", "");
    return result;
  }

 private:
  const std::shared_ptr<SampleMediaDelegate> delegate_ = std::make_shared<SampleMediaDelegate>();
};
