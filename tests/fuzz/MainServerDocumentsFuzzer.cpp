// Answers a Browse from a hostile main server: every document the server is
// asked for (the listing of a folder, the full metadata of its videos and
// tracks with their parts and streams, a deferred child) is the input. The
// DIDL writer fetches it over loopback HTTP through the main-server client,
// converts its elements for the generic client profile and writes the
// answer, first of the folder's children, then of one element's metadata.
// A successful answer must be well-formed XML whatever text the server sent;
// a failed one must carry the UPnP error the client is told.
//
// The server is a small in-process loopback server on an ephemeral port,
// one thread for the life of the process. The document cache's clock moves
// on by more than the cache's age at every input, so that no input is
// answered from an earlier one's document.
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/ClientProfileReader.h"
#include "dlna_server/DidlWriter.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/TarnContainerMapping.h"
#include "dlna_server/TarnMappingFilter.h"
#include "foundation/files/AppPaths.h"
#include "foundation/logging/BaseLog.h"
#include "foundation/xml/Xml.h"
#include "kit/NPT_HttpMessage.h"
#include "kit/PLT_Action.h"
#include "kit/PLT_HttpRequestContext.h"
#include "kit/PLT_MediaServer.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TimedCache.h"
#include "support/TestSettings.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr const char* kListingPath = "/library/sections/1/all";
constexpr const char* kItemPath = "/library/metadata/1";
// Inputs between two fresh object-id databases: every fuzzed key mints rows.
constexpr int kInputsPerDatabase = 20000;

// Answers every request on its connection, whatever its method and path,
// with the current document; keeps connections open as the HTTP client
// expects.
class DocumentServer {
 public:
  DocumentServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~DocumentServer() {
    io_.stop();
    thread_.join();
  }
  DocumentServer(const DocumentServer&) = delete;
  DocumentServer& operator=(const DocumentServer&) = delete;

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

  void setDocument(std::string text) {
    auto document = std::make_shared<const std::string>(std::move(text));
    const std::lock_guard lock(mutex_);
    document_ = std::move(document);
  }

 private:
  class Connection : public std::enable_shared_from_this<Connection> {
   public:
    Connection(tcp::socket socket, DocumentServer& server) : socket_(std::move(socket)), server_(server) {}

    void readHead() {
      asio::async_read_until(socket_, buffer_, "\r\n\r\n",
                             [self = shared_from_this()](boost::system::error_code error, std::size_t headSize) {
                               if (!error) self->readBody(headSize);
                             });
    }

   private:
    // Skips the request's body (only its Content-Length form is sent).
    void readBody(std::size_t headSize) {
      const std::string head(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + headSize);
      buffer_.consume(headSize);
      std::size_t length = 0;
      std::string lower(head);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
      }
      const std::size_t buffered = std::min(length, buffer_.size());
      buffer_.consume(buffered);
      asio::async_read(socket_, buffer_, asio::transfer_exactly(length - buffered),
                       [self = shared_from_this(), length, buffered](boost::system::error_code error, std::size_t) {
                         if (error) return;
                         self->buffer_.consume(length - buffered);
                         self->answer();
                       });
    }

    void answer() {
      std::shared_ptr<const std::string> document;
      {
        const std::lock_guard lock(server_.mutex_);
        document = server_.document_;
      }
      head_ = "HTTP/1.1 200 OK\r\nContent-Type: text/xml;charset=utf-8\r\nContent-Length: " +
              std::to_string(document->size()) + "\r\n\r\n";
      const std::array<asio::const_buffer, 2> pieces{asio::buffer(head_), asio::buffer(*document)};
      asio::async_write(socket_, pieces,
                        [self = shared_from_this(), document](boost::system::error_code error, std::size_t) {
                          if (!error) self->readHead();
                        });
    }

    tcp::socket socket_;
    DocumentServer& server_;
    asio::streambuf buffer_;
    std::string head_;
  };

  void accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (!error) std::make_shared<Connection>(std::move(socket), *this)->readHead();
      accept();
    });
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::shared_ptr<const std::string> document_ = std::make_shared<const std::string>();  // guarded by mutex_
};

// The process's data folder, made at start and removed at its exit.
class FuzzFolder {
 public:
  FuzzFolder() {
    char pattern[] = "/tmp/fuzz_main_server_documents_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) __builtin_trap();
    path_ = pattern;
    ::setenv("TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", path_.c_str(), 1);
  }
  ~FuzzFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  FuzzFolder(const FuzzFolder&) = delete;
  FuzzFolder& operator=(const FuzzFolder&) = delete;

 private:
  std::string path_;
};

// Seconds the document cache sees; moved on past the cache's age per input.
std::atomic<int64_t> gCacheClock{1'000'000'000};

std::shared_ptr<const ClientProfile> LoadGenericProfile() {
  ClientProfileFile file{TMS_FUZZ_GENERIC_PROFILE, {}};
  if (!ClientProfileReader::read(file) || file.profiles.size() != 1 || !file.profiles.front()) __builtin_trap();
  return file.profiles.front();
}

struct Harness {
  FuzzFolder folder;
  DocumentServer server;
  ServerConnection record;
  std::shared_ptr<const ClientProfile> profile = LoadGenericProfile();
  std::shared_ptr<PLT_MediaServer> device =
      std::make_shared<PLT_MediaServer>("Fuzz", false, "5d6a2c1e-0000-4000-8000-00000000f0d0");
  PLT_ServiceReference service = device->FindServiceByType("urn:schemas-upnp-org:service:ContentDirectory:1");
  const UpnpAction* browse = service ? service->GetTable().findAction("Browse") : nullptr;
  std::unique_ptr<ObjectIdManagerDatabaseLoader> database;
  int inputsOnDatabase = 0;
  TarnContainerMappingHandle children;
  TarnContainerMappingHandle metadata;

  Harness() {
    if (!browse) __builtin_trap();
    record.machineIdentifier = "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0";
    record.url = server.baseUrl();
    record.name = "Fuzz Server";
    auto folderNode = std::make_shared<TarnContainerMapping>();
    folderNode->id = "fuzz-folder";
    folderNode->parentObjectId = "0";
    folderNode->tarnPath = kListingPath;
    folderNode->server = record;
    children = folderNode;
    // A BrowseMetadata of an object id the database gave: the parent
    // listing, kept to the element of the id's path.
    auto itemNode = std::make_shared<TarnContainerMapping>();
    itemNode->id = "fuzz-item";
    itemNode->flags = MappingFlags::FromDatabase;
    itemNode->parentObjectId = "fuzz-folder";
    itemNode->tarnPath = kItemPath;
    itemNode->tarnParentPath = kListingPath;
    itemNode->server = record;
    itemNode->parentServer = record;
    metadata = itemNode;
    DocumentCache().setClockForTesting([] { return gCacheClock.load(); });
  }

  ObjectIdManagerDatabaseLoader& freshDatabase() {
    if (!database || ++inputsOnDatabase > kInputsPerDatabase) {
      database.reset();
      std::error_code ignored;
      std::filesystem::remove_all(GetDatabasesDirectory(), ignored);
      database = std::make_unique<ObjectIdManagerDatabaseLoader>();
      inputsOnDatabase = 1;
    }
    return *database;
  }
};

// One Browse answered from the current document.
void Answer(Harness& harness, const TarnContainerMappingHandle& node, bool directChildren) {
  static const NPT_HttpRequest request("http://127.0.0.1:32469/ContentDirectory/control.xml", "POST");
  static const PLT_HttpRequestContext context(
      request, NPT_HttpRequestContext(NPT_SocketAddress(NPT_IpAddress(0x7f000001), 32469),
                                      NPT_SocketAddress(NPT_IpAddress(0x7f000001), 50000)));
  PLT_Action action(*harness.browse, harness.service);
  DidlWriter writer(harness.freshDatabase(), harness.profile, node, nullptr, action, "*", 0, 0, "", context);
  const NPT_Result result = directChildren ? writer.close() : writer.generateMetadata();
  if (result != NPT_SUCCESS) {
    if (action.GetErrorCode() != 501) __builtin_trap();
    return;
  }
  if (writer.numberReturned() != writer.totalMatches()) __builtin_trap();
  try {
    // The result comes escaped, as the SOAP answer carries it.
    const XmlDocument carried("<Result>" + writer.escapedResult().takeString() + "</Result>", XmlDocument::Untrusted{});
    const XmlDocument answer(carried.getRootElement()->getText(), XmlDocument::Untrusted{});
    if (answer.getRootElement()->getName() != "DIDL-Lite") __builtin_trap();
  } catch (const std::runtime_error&) {
    __builtin_trap();
  }
}

}  // namespace

// The program starts its log writer at start-up; without it the lines each
// input logs would be queued for the life of the process, so they are
// written at once. As a setting: installing the settings applies the log
// preferences, which would undo a direct SetSynchronous.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TestSettings::Install(
      {{"ProcessedMachineIdentifier", "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1"}, {"LogSynchronous", "1"}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Harness harness;
  harness.server.setDocument(std::string(reinterpret_cast<const char*>(data), size));
  gCacheClock += 3600;
  Answer(harness, harness.children, true);
  Answer(harness, harness.metadata, false);
  // A line held for the writer that never runs here would be held for good.
  if (BaseLog::QueuedLineBufferBytesForTesting() != 0) __builtin_trap();
  return 0;
}
