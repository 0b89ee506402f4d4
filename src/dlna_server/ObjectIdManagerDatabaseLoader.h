// The object-id database "com.tarnapp.dlna.db": for every object id handed
// out, which main-server path and server it stands for; for every short key,
// which full main-server URL; and the servers those rows name, with their
// base URLs and access tokens. Rows not written for 14 days are purged when
// the file is opened at start.
//
// Because the server table holds access tokens, the file and its "-wal" and
// "-shm" companions are kept readable and writable by their owner only.
//
// Threading: any number of request threads may call the inserts and lookups
// at once. One recursive mutex serialises every statement on the shared
// connection; a write batch (writeBatch) holds it from BEGIN to COMMIT, so
// another thread's single write never lands inside, or is rolled back with,
// someone else's transaction. Lock order: the loader lock, this mutex, then
// the process-wide transaction lock; so several rows are written together
// through writeBatch, never inside a TransactionScope of the caller's own.
// A write that meets a lock held by another connection to the file waits
// for it (up to 5 seconds) instead of failing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dlna_server/RecentObjectIdWrites.h"
#include "foundation/database/DatabaseLoader.h"
#include "foundation/system/IdleMemoryRelease.h"
#include "server_client/ServerConnection.h"

// What an object id stands for.
struct ObjectIdRow {
  std::string parentObjectId;
  // Main-server path (key URL) of the object.
  std::string tarnPath;
  // Main-server path of the listing it was found in; may be empty.
  std::string tarnParentPath;
  // Server of that listing; may be an empty record.
  ServerConnection parentServer;
  // Part index of a multi-part item, 0 otherwise.
  int32_t part = 0;
  // Server that holds tarnPath.
  ServerConnection server;
};

class ObjectIdManagerDatabaseLoader : public DatabaseLoader {
 public:
  // Seconds since 1970; the clock every row time and the purge cut-off are
  // taken from.
  using Clock = std::function<int64_t()>;

  static constexpr int kSchemaVersion = 6;
  // Rows not written for this long are purged at the next start.
  static constexpr int64_t kExpirySeconds = 1209600;
  // An unchanged row is written again (refreshing its time) once its last
  // write is this old.
  static constexpr int64_t kRewriteSeconds = 60;

  // Opens and checks the file, or builds a new one when it is missing or
  // fails its integrity check (the old contents are then lost), and starts
  // the loader. A file that cannot be checked (another connection keeps it
  // locked past the wait, an I/O error) is kept. Never throws for a database problem: without a usable file
  // every operation logs and fails.
  ObjectIdManagerDatabaseLoader();
  explicit ObjectIdManagerDatabaseLoader(Clock clock);
  ~ObjectIdManagerDatabaseLoader() override;

  // Records (or replaces, refreshing its time) the row of `objectId`, and
  // the two servers unless they are the fixed local or online identifiers.
  // The same row written by this process less than a minute ago is left as
  // it is, and so is a server row that already holds the same record
  // (RecentObjectIdWrites). True when every statement succeeded.
  bool insertObjectID(const std::string& objectId, const ObjectIdRow& row);
  // Fills `row` with what `objectId` stands for and returns true; false when
  // it is unknown. The servers get machine identifier, URL and access token
  // (empty for the fixed identifiers, which the caller replaces by the live
  // records); their other fields are left as they were. Reading does not
  // refresh the row's time.
  bool lookupObjectId(const std::string& objectId, ObjectIdRow& row);

  // Records (or replaces) that `shortKey` stands for `tarnKey` on `server`,
  // and the server unless it is a fixed identifier; unchanged rows as
  // insertObjectID. True on success.
  bool insertShortKey(const std::string& tarnPath, const std::string& tarnKey, const std::string& shortKey,
                      const ServerConnection& server);
  // Fills `tarnKey` and the server's machine identifier, URL and access token
  // and returns true; false when the short key is unknown.
  bool lookupShortKey(const std::string& shortKey, std::string& tarnKey, ServerConnection& server);

  // Runs `writes` (inserts and lookups of this database) in one transaction,
  // committed when `writes` returns true and rolled back otherwise; other
  // threads' statements wait until it ends. Returns whether the batch was
  // committed. A batch started inside `writes` joins the running one.
  // The inserts of a batch are meant to run back to back: the processor
  // time an insert is timed with (the slowest is logged) counts from the
  // return of the batch's previous timed insert.
  // REQUIRES: the calling thread holds no TransactionScope.
  bool writeBatch(const std::function<bool()>& writes);

  // Checks rows against what this process wrote lately, taking neither the
  // connection's mutex nor a transaction: a caller with many rows checks
  // them first and starts a batch only when one of them is due. Most
  // answers repeat rows written moments before (a client paging through a
  // folder, several clients on one folder), and a batch holds the
  // connection for every other thread from BEGIN to COMMIT even when it
  // writes nothing. The servers found current are remembered for the
  // check's later rows (an answer names one or two servers for thousands
  // of rows). One check belongs to one thread and serves one pass.
  class CurrentRowCheck {
   public:
    explicit CurrentRowCheck(const ObjectIdManagerDatabaseLoader& database);
    ~CurrentRowCheck();
    CurrentRowCheck(const CurrentRowCheck&) = delete;
    CurrentRowCheck& operator=(const CurrentRowCheck&) = delete;
    // Whether insertObjectID (insertShortKey) would write nothing now: the
    // row, exactly so, and its servers are what this process wrote last,
    // the row less than kRewriteSeconds ago.
    bool objectIdIsCurrent(const std::string& objectId, const ObjectIdRow& row);
    bool shortKeyIsCurrent(const std::string& tarnPath, const std::string& tarnKey, std::string_view shortKey,
                           const ServerConnection& server);
    // The same checks for several rows at once (an element's rows), whose
    // lookups then overlap: rows added since the last decide() are answered
    // by it, in the order added, exactly as the checks above would answer
    // them; isCurrent(n) is the answer for the n-th. The servers given must
    // stay unchanged until decide(), and the single checks above (each a
    // batch of one) are not made between adding rows and decide().
    void addObjectId(const std::string& objectId, const ObjectIdRow& row);
    void addShortKey(const std::string& tarnPath, const std::string& tarnKey, std::string_view shortKey,
                     const ServerConnection& server);
    void decide();
    bool isCurrent(std::size_t index) const;

   private:
    struct RowBatch;
    bool serverIsCurrent(const ServerConnection& server);
    RowBatch& batch();
    static RowBatch& ThreadBatch();

    const ObjectIdManagerDatabaseLoader& database_;
    const int64_t now_;
    // The recent writes' server version when the check began.
    const uint64_t serversVersion_;
    // The servers found current: the first currentServerCount_ records of
    // *currentServers_, which is the thread's list, kept from check to
    // check (a converter checks each element's rows apart), unless another
    // check of the thread holds it. A check starts from the servers its
    // thread's last check found current when no server record changed
    // since, and a server is copied into strings that already have room.
    std::vector<ServerConnection> ownServers_;
    std::vector<ServerConnection>* currentServers_;
    std::size_t currentServerCount_ = 0;
    bool holdsThreadServers_ = false;
    // The rows added: the thread's batch, whose texts keep their room from
    // check to check, held with the thread's servers, or else one of its
    // own made when first needed.
    RowBatch* batch_ = nullptr;
    std::unique_ptr<RowBatch> ownBatch_;
  };

  // Writes the server's identifier, URL and token into `remote_servers`,
  // replacing an earlier row. Returns SQLite's result code (0 on success).
  int upsertRemoteServer(sqlite3* connection, const ServerConnection& server);
  // Deletes object-id and short-key rows written more than 14 days ago, then
  // vacuums the file. Failures are logged.
  void purgeExpired(sqlite3* connection);

 protected:
  bool populate(sqlite3* connection) override;
  std::string databaseLocationPreference() const override { return ""; }
  void install(sqlite3* connection) override;
  std::string databaseName() const override { return "com.tarnapp.dlna"; }
  int schemaVersion() const override { return kSchemaVersion; }

 private:
  // False when the live file cannot be opened or SQLite finds it damaged
  // ("PRAGMA integrity_check;" answers other than "ok", or the file is not
  // a database); true otherwise, also when the check could not run.
  bool liveFileIsSound();
  // Calls `use` with the live connection under the mutex (or, inside this
  // thread's batch, with the batch's connection) and returns true; logs
  // "<operation> - the object-id database is not open" and returns false
  // when there is none.
  // A template (defined with its callers): the inserts run it for every
  // row, and their callables would not fit a std::function's own buffer.
  template <typename Use>
  bool withConnection(const char* operation, Use&& use);
  // upsertRemoteServer without taking the mutex. REQUIRES: mutex_ held.
  int writeServerRow(sqlite3* connection, const ServerConnection& server);
  // writeServerRow, unless the last record written for the server's
  // identifier is the same.
  int writeServerRowOnce(sqlite3* connection, const ServerConnection& server);
  // Whether writing the server's row would change nothing: a fixed
  // identifier, or the last record written for it is the same.
  bool serverRowIsCurrent(const ServerConnection& server) const;
  void releaseIdleMemory();
  // Counts a row as written now, or when this thread's batch commits.
  void rememberRow(std::string key, RecentObjectIdWrites::Digest fingerprint, int64_t now);

  const Clock clock_;
  // Serialises every statement of this class on the shared connection.
  std::recursive_mutex mutex_;
  RecentObjectIdWrites recentWrites_{kRewriteSeconds};
  // Once the process goes quiet: the stale recent writes and the
  // connection's page cache, both rebuilt as the next requests need them.
  // Last, so that it ends first.
  IdleMemoryRelease idleRelease_{[this] { releaseIdleMemory(); }};
};
