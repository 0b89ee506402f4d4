#include "dlna_server/ObjectIdManagerDatabaseLoader.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <source_location>
#include <string_view>
#include <utility>
#include <vector>

#include "dlna_server/ObjectIds.h"
#include "foundation/database/DatabaseHandle.h"
#include "foundation/database/TransactionScope.h"
#include "foundation/files/Files.h"
#include "foundation/logging/Log.h"
#include "foundation/threads/AtScopeExit.h"
#include "foundation/text/StringUtils.h"

namespace {

constexpr const char* kObjectIdLogUnit = "DLNA/ObjectIdManagerDatabaseLoader";

// How long a statement waits for a lock that another connection to the file
// holds before it fails.
constexpr int kObjectIdBusyWaitMilliseconds = 5000;

// Owner read and write only: the server table holds access tokens.
constexpr mode_t kObjectIdFileMode = S_IRUSR | S_IWUSR;

constexpr const char* kCreateStatements[] = {
    "CREATE TABLE remote_servers ( \"machine_identifier\" varchar(255) PRIMARY KEY NOT NULL, \"url\" varchar(255) "
    "NOT NULL, \"access_token\" varchar(255) NOT NULL)",
    "CREATE INDEX \"index_remote_servers_on_machine_identifier\" ON remote_servers (\"machine_identifier\")",
};

constexpr const char* kCreateRowTables[] = {
    "CREATE TABLE object_ids ( \"object_id\" varchar(255) NOT NULL, \"parent_object_id\" varchar(255) NOT NULL, "
    "\"tarn_path\" varchar(1024) NOT NULL, \"tarn_parent_path\" varchar(1024) NOT NULL, "
    "\"parent_machine_identifier\" varchar(255) NOT NULL, \"part\" integer NOT NULL, \"last_accessed_time_t\" "
    "BIGINT, \"machine_identifier\" varchar(255) NOT NULL, PRIMARY KEY (object_id))",
    "CREATE INDEX \"index_object_ids_on_object_id\" ON object_ids (\"object_id\")",
    "CREATE INDEX \"index_object_ids_on_tarn_path\" ON object_ids (\"tarn_path\")",
    "CREATE INDEX \"index_object_ids_on_last_accessed_time_t\" ON object_ids (\"last_accessed_time_t\")",
    "CREATE INDEX \"index_object_ids_on_machine_identifier\" ON object_ids (\"machine_identifier\")",
    "CREATE TABLE short_keys ( \"sha_key_id\" varchar(64) PRIMARY KEY NOT NULL, \"tarn_path\" varchar(1024) NOT "
    "NULL, \"tarn_key\" varchar(1024) NOT NULL, \"short_key\" varchar(256) NOT NULL, \"last_accessed_time_t\" "
    "BIGINT, \"machine_identifier\" varchar(255))",
    "CREATE INDEX \"index_short_keys_on_tarn_key\" ON short_keys (\"tarn_key\")",
    "CREATE INDEX \"index_short_keys_on_short_key\" ON short_keys (\"short_key\")",
    "CREATE INDEX \"index_short_keys_on_last_accessed_time_t\" ON short_keys (\"last_accessed_time_t\")",
    "CREATE INDEX \"index_short_keys_on_machine_identifier\" ON short_keys (\"machine_identifier\")",
};

constexpr const char* kInsertObjectId =
    "INSERT OR REPLACE INTO object_ids (object_id, parent_object_id, tarn_path, tarn_parent_path, "
    "parent_machine_identifier, part, last_accessed_time_t, machine_identifier) VALUES (?,?,?,?,?,?,?,?)";
constexpr const char* kInsertShortKey =
    "INSERT OR REPLACE INTO short_keys (sha_key_id, tarn_path, tarn_key, short_key, last_accessed_time_t, "
    "machine_identifier) VALUES (?,?,?,?,?,?)";
// A row written again for the same path and server (what its key is made
// of, so nearly always) is updated in place: its other fields and its time
// are set, and of its index entries only the time's changes, instead of the
// row and every index entry being deleted and inserted again. A row whose
// indexed texts differ is left alone here (no change) and replaced by the
// statements above.
constexpr const char* kRefreshObjectId =
    "INSERT INTO object_ids (object_id, parent_object_id, tarn_path, tarn_parent_path, parent_machine_identifier, "
    "part, last_accessed_time_t, machine_identifier) VALUES (?,?,?,?,?,?,?,?) ON CONFLICT(object_id) DO UPDATE SET "
    "parent_object_id=excluded.parent_object_id, tarn_parent_path=excluded.tarn_parent_path, "
    "parent_machine_identifier=excluded.parent_machine_identifier, part=excluded.part, "
    "last_accessed_time_t=excluded.last_accessed_time_t WHERE tarn_path IS excluded.tarn_path AND "
    "machine_identifier IS excluded.machine_identifier";
constexpr const char* kRefreshShortKey =
    "INSERT INTO short_keys (sha_key_id, tarn_path, tarn_key, short_key, last_accessed_time_t, machine_identifier) "
    "VALUES (?,?,?,?,?,?) ON CONFLICT(sha_key_id) DO UPDATE SET tarn_path=excluded.tarn_path, "
    "last_accessed_time_t=excluded.last_accessed_time_t WHERE tarn_key IS excluded.tarn_key AND short_key IS "
    "excluded.short_key AND machine_identifier IS excluded.machine_identifier";
constexpr const char* kUpsertRemoteServer =
    "INSERT OR REPLACE INTO remote_servers (machine_identifier, url, access_token) VALUES (?,?,?)";
constexpr const char* kSelectObjectId =
    "SELECT object_ids.parent_object_id, object_ids.tarn_path, object_ids.tarn_parent_path, object_ids.part, "
    "rs1.machine_identifier, rs1.url, rs1.access_token, rs2.machine_identifier, rs2.url, rs2.access_token FROM "
    "object_ids JOIN remote_servers AS rs1 ON object_ids.machine_identifier=rs1.machine_identifier JOIN "
    "remote_servers AS rs2 ON object_ids.parent_machine_identifier=rs2.machine_identifier WHERE "
    "object_ids.object_id=?";
constexpr const char* kSelectShortKey =
    "SELECT short_keys.tarn_key, remote_servers.machine_identifier, remote_servers.url, remote_servers.access_token "
    "FROM short_keys JOIN remote_servers on short_keys.machine_identifier=remote_servers.machine_identifier WHERE "
    "short_keys.short_key=?";

void LogObjectIdError(sqlite3* connection, int code, const char* label,
                      std::source_location where = std::source_location::current()) {
  LogSqliteError(kObjectIdLogUnit, static_cast<int>(where.line()), code, connection, label);
}

// One prepared statement. Every failing call is logged once; finalising a
// statement whose failure was already logged logs nothing more.
class ObjectIdStatement {
 public:
  ObjectIdStatement(sqlite3* connection, const char* sql, const char* label = "ret",
                    std::source_location where = std::source_location::current())
      : connection_(connection) {
    const int ret = sqlite3_prepare_v2(connection, sql, -1, &statement_, nullptr);
    if (ret != SQLITE_OK) fail(ret, label, where);
  }
  ~ObjectIdStatement() {
    const int ret = sqlite3_finalize(statement_);
    if (ret != SQLITE_OK && result_ == SQLITE_OK) LogObjectIdError(connection_, ret, "finalize");
  }
  ObjectIdStatement(const ObjectIdStatement&) = delete;
  ObjectIdStatement& operator=(const ObjectIdStatement&) = delete;

  // Whether the statement was prepared (it can then be reset and reused).
  bool prepared() const { return statement_ != nullptr; }
  // Ready to bind and run again, its bindings cleared. A failure of the last
  // run was logged when it happened.
  void reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    index_ = 0;
    result_ = SQLITE_OK;
  }

  // SQLITE_OK until a call fails, then that call's code.
  int result() const { return result_; }
  bool ok() const { return result_ == SQLITE_OK; }

  // Binds the next parameter; does nothing after a failure. The text is
  // not copied: it must stay as it is until the statement has run (step
  // lets go of it once the statement is done).
  void bind(std::string_view text, const char* label = "ret",
            std::source_location where = std::source_location::current()) {
    if (ok()) check(sqlite3_bind_text(statement_, ++index_, text.data(), static_cast<int>(text.size()),
                                      SQLITE_STATIC),
                    label, where);
  }
  void bind(int64_t value, const char* label = "ret", std::source_location where = std::source_location::current()) {
    if (ok()) check(sqlite3_bind_int64(statement_, ++index_, value), label, where);
  }

  // Runs the statement: true with a row to read, false when done or failed.
  // A statement that is done or failed no longer refers to the texts bound
  // to it (they need not outlive this call).
  bool step(std::source_location where = std::source_location::current()) {
    if (!ok()) return false;
    const int ret = sqlite3_step(statement_);
    if (ret == SQLITE_ROW) return true;
    if (ret != SQLITE_DONE) fail(ret, "ret", where);
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return false;
  }

  std::string text(int column) const {
    const unsigned char* value = sqlite3_column_text(statement_, column);
    return value != nullptr ? reinterpret_cast<const char*>(value) : "";
  }
  int32_t integer(int column) const { return sqlite3_column_int(statement_, column); }

 private:
  void check(int ret, const char* label, std::source_location where) {
    if (ret != SQLITE_OK) fail(ret, label, where);
  }
  void fail(int ret, const char* label, std::source_location where) {
    result_ = ret;
    LogObjectIdError(connection_, ret, label, where);
  }

  sqlite3* const connection_;
  sqlite3_stmt* statement_ = nullptr;
  int index_ = 0;
  int result_ = SQLITE_OK;
};

bool IsFixedServer(const std::string& machineIdentifier) {
  return machineIdentifier == kLocalServerIdentifier || machineIdentifier == kOnlineServerIdentifier;
}

int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The process's user plus system processor time in milliseconds. A system
// call that sums the times of all the process's threads: not cheap.
double ObjectIdCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Logs "[PERF] Slowest <operation> in %f ms." when a call took more processor
// time than every earlier one of its kind in the process.
class SlowestCallRecord {
 public:
  explicit SlowestCallRecord(const char* operation) : operation_(operation) {}
  void add(double elapsed) {
    double slowest = slowest_.load();
    while (elapsed > slowest) {
      if (slowest_.compare_exchange_weak(slowest, elapsed)) {
        Log::Printf(LogLevel::Debug, "[PERF] Slowest %s in %f ms.", operation_, elapsed);
        return;
      }
    }
  }

 private:
  const char* const operation_;
  std::atomic<double> slowest_{0.0};
};

// The batch the calling thread runs (writeBatch), if any, with the insert
// statements prepared once for all its rows and what it has written, which
// counts as written once the batch commits.
struct ObjectIdBatchContext {
  const ObjectIdManagerDatabaseLoader* loader = nullptr;
  sqlite3* connection = nullptr;
  std::unique_ptr<ObjectIdStatement> refreshObjectId;
  std::unique_ptr<ObjectIdStatement> insertObjectId;
  std::unique_ptr<ObjectIdStatement> refreshShortKey;
  std::unique_ptr<ObjectIdStatement> insertShortKey;
  RecentObjectIdWrites::Pending written;
  // Server records known to be the last written for their identifiers,
  // within this batch (it holds the connection's mutex, so only its own
  // writes change that): a batch names one or two servers for thousands of
  // rows, and each row checks them.
  std::vector<ServerConnection> currentServers;
  // The processor time read when the batch's last timed insert returned,
  // if the insert since (the one running) is the next timed one; negative
  // otherwise.
  double lastTimedReturn = -1.0;
};
thread_local ObjectIdBatchContext tObjectIdBatch;

// Times one insert with the process's processor time. The inserts of a
// batch run back to back, so one reading serves as the end of a call and
// the start of the next: half the clock readings, and each call is still
// timed from its entry (plus the caller's step to the next row).
class InsertTimer {
 public:
  // On entry to an insert of `loader`.
  explicit InsertTimer(const ObjectIdManagerDatabaseLoader* loader)
      : batch_(tObjectIdBatch.loader == loader ? &tObjectIdBatch : nullptr) {}

  // The insert has nothing to write and is not timed; the next one starts
  // its own reading.
  void skip() {
    if (batch_ != nullptr) batch_->lastTimedReturn = -1.0;
  }
  // Before the insert's first statement.
  void start() {
    started_ = batch_ != nullptr && batch_->lastTimedReturn >= 0.0 ? batch_->lastTimedReturn
                                                                   : ObjectIdCpuMilliseconds();
  }
  // When the insert returns: adds its processor time to `record`.
  void finish(SlowestCallRecord& record) {
    const double now = ObjectIdCpuMilliseconds();
    if (batch_ != nullptr) batch_->lastTimedReturn = now;
    record.add(now - started_);
  }

 private:
  ObjectIdBatchContext* const batch_;
  double started_ = 0.0;
};

// `slot`'s statement reset for another row, prepared first when it is not
// yet (or failed to be).
ObjectIdStatement& ReusedStatement(std::unique_ptr<ObjectIdStatement>& slot, sqlite3* connection, const char* sql,
                                   const char* label, std::source_location where) {
  if (slot && slot->prepared()) {
    slot->reset();
  } else {
    slot = std::make_unique<ObjectIdStatement>(connection, sql, label, where);
  }
  return *slot;
}

// Inside `loader`'s batch on this thread, the batch's statement in `member`;
// otherwise one prepared for this call alone, kept in `own`.
ObjectIdStatement& StatementFor(const ObjectIdManagerDatabaseLoader* loader, std::unique_ptr<ObjectIdStatement>& own,
                                std::unique_ptr<ObjectIdStatement> ObjectIdBatchContext::*member,
                                sqlite3* connection, const char* sql, const char* label,
                                std::source_location where = std::source_location::current()) {
  if (tObjectIdBatch.loader == loader) return ReusedStatement(tObjectIdBatch.*member, connection, sql, label, where);
  own = std::make_unique<ObjectIdStatement>(connection, sql, label, where);
  return *own;
}

// What a server row holds besides its identifier.
RecentObjectIdWrites::ServerRecord ServerRowRecord(const ServerConnection& server) {
  return {server.url, server.accessToken};
}
std::string ServerRowText(const ServerConnection& server) {
  return RecentObjectIdWrites::RecordText(ServerRowRecord(server));
}

// What a row is remembered under (a tag per table and what the row's key is
// made of) and the digest of everything it holds but its time. The key is
// built in a buffer of the calling thread, so checking a row that needs no
// write allocates nothing; it is copied only when the row is written.
struct RowTexts {
  std::string key;
  RecentObjectIdWrites::Digest fingerprint;
};

// An object-id row's key, appended to `into`.
void AppendObjectIdRowKey(std::string& into, const std::string& objectId) { into.append(1, 'o').append(objectId); }

// An object-id row's fingerprint; it includes the servers' records, which
// decide what the row resolves to.
RecentObjectIdWrites::Digest ObjectIdRowFingerprint(const ObjectIdRow& row) {
  char part[16];
  const std::string_view partText(part, std::to_chars(part, part + sizeof(part), row.part).ptr);
  return RecentObjectIdWrites::FingerprintOf(
      {row.parentObjectId, row.tarnPath, row.tarnParentPath, row.parentServer.machineIdentifier,
       row.parentServer.url, row.parentServer.accessToken, row.server.machineIdentifier, row.server.url,
       row.server.accessToken, partText});
}

const RowTexts& ObjectIdRowTexts(const std::string& objectId, const ObjectIdRow& row) {
  thread_local RowTexts texts;
  texts.key.clear();
  AppendObjectIdRowKey(texts.key, objectId);
  texts.fingerprint = ObjectIdRowFingerprint(row);
  return texts;
}

// A short-key row's key, appended to `into`: what the row's key
// (sha_key_id) is the digest of, so the digest is only taken for rows that
// are written.
void AppendShortKeyRowKey(std::string& into, const std::string& tarnKey, const ServerConnection& server) {
  into.append(1, 's').append(tarnKey).append(server.machineIdentifier);
}

// A short-key row's fingerprint. It leaves out the main-server URL, the
// longest text of the row: the key holds it, and with the machine
// identifier in the fingerprint the key gives it back exactly (it is the
// key less the identifier), so it is hashed once per check instead of twice.
RecentObjectIdWrites::Digest ShortKeyRowFingerprint(const std::string& tarnPath, std::string_view shortKey,
                                                    const ServerConnection& server) {
  return RecentObjectIdWrites::FingerprintOf(
      {tarnPath, shortKey, server.machineIdentifier, server.url, server.accessToken});
}

const RowTexts& ShortKeyRowTexts(const std::string& tarnPath, const std::string& tarnKey, std::string_view shortKey,
                                 const ServerConnection& server) {
  thread_local RowTexts texts;
  texts.key.clear();
  AppendShortKeyRowKey(texts.key, tarnKey, server);
  texts.fingerprint = ShortKeyRowFingerprint(tarnPath, shortKey, server);
  return texts;
}

// The calling thread's batch of `loader`, if it runs one.
RecentObjectIdWrites::Pending* BatchWrites(const ObjectIdManagerDatabaseLoader* loader) {
  return tObjectIdBatch.loader == loader ? &tObjectIdBatch.written : nullptr;
}

// Whether the calling thread's batch of `loader` knows `server`'s record to
// be the last one written for its identifier.
bool BatchKnowsServerIsCurrent(const ObjectIdManagerDatabaseLoader* loader, const ServerConnection& server) {
  if (tObjectIdBatch.loader != loader) return false;
  for (const ServerConnection& known : tObjectIdBatch.currentServers) {
    if (known.machineIdentifier == server.machineIdentifier) {
      return known.url == server.url && known.accessToken == server.accessToken;
    }
  }
  return false;
}

// Notes in the calling thread's batch of `loader`, if it runs one, that
// `server`'s record is the last one written for its identifier.
void BatchNotesCurrentServer(const ObjectIdManagerDatabaseLoader* loader, const ServerConnection& server) {
  if (tObjectIdBatch.loader != loader) return;
  for (ServerConnection& known : tObjectIdBatch.currentServers) {
    if (known.machineIdentifier == server.machineIdentifier) {
      known.url = server.url;
      known.accessToken = server.accessToken;
      return;
    }
  }
  ServerConnection& added = tObjectIdBatch.currentServers.emplace_back();
  added.machineIdentifier = server.machineIdentifier;
  added.url = server.url;
  added.accessToken = server.accessToken;
}

SlowestCallRecord& SlowestObjectIdInsert() {
  static SlowestCallRecord record("insertObjectID");
  return record;
}

SlowestCallRecord& SlowestShortKeyInsert() {
  static SlowestCallRecord record("insertShortKey");
  return record;
}

// Makes the database file at `path` and its journal companions readable and
// writable by the owner only (SQLite gives companions it creates later the
// mode of the database file).
void RestrictToOwner(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    if (::chmod(file.c_str(), kObjectIdFileMode) != 0 && errno != ENOENT) {
      Log::Printf(LogLevel::Warn, "Couldn't restrict the permissions of %s: %s", QuotedPath(file).c_str(),
                  std::strerror(errno));
    }
  }
}

void RestrictConnectionFileToOwner(sqlite3* connection) {
  const char* path = sqlite3_db_filename(connection, "main");
  if (path != nullptr && *path != '\0') RestrictToOwner(path);
}

}  // namespace

ObjectIdManagerDatabaseLoader::ObjectIdManagerDatabaseLoader() : ObjectIdManagerDatabaseLoader(SystemSeconds) {}

ObjectIdManagerDatabaseLoader::ObjectIdManagerDatabaseLoader(Clock clock)
    : DatabaseLoader(false), clock_(std::move(clock)) {
  // A damaged file would otherwise fail every request that touches it; its
  // ids are lost either way.
  if (!FileExists(liveDatabasePath()) || !liveFileIsSound()) load();
  start();
}

ObjectIdManagerDatabaseLoader::~ObjectIdManagerDatabaseLoader() { stop(); }

bool ObjectIdManagerDatabaseLoader::liveFileIsSound() {
  const std::string live = liveDatabasePath();
  RestrictToOwner(live);
  const DatabaseHandlePtr database = openDatabase(live);
  if (!database) return false;
  const std::lock_guard lock(mutex_);
  sqlite3_busy_timeout(database->get(), kObjectIdBusyWaitMilliseconds);
  std::string answer;
  int failure = SQLITE_OK;
  {
    ObjectIdStatement check(database->get(), "PRAGMA integrity_check;");
    answer = check.step() ? check.text(0) : sqlite3_errmsg(database->get());
    failure = check.result() & 0xff;
  }
  if (answer == "ok") return true;
  // Only a file SQLite found damaged is replaced. One it could not read for
  // now (locked by another program, a full disk, an I/O error) may be sound,
  // and replacing it would lose every id it holds.
  if (failure != SQLITE_OK && failure != SQLITE_CORRUPT && failure != SQLITE_NOTADB) {
    Log::Printf(LogLevel::Warn, "The object-id database %s could not be checked (%s); keeping it as it is",
                QuotedPath(live).c_str(), answer.c_str());
    return true;
  }
  Log::Printf(LogLevel::Warn, "The object-id database %s failed its integrity check (%s); replacing it with an empty one",
              QuotedPath(live).c_str(), answer.c_str());
  return false;
}

bool ObjectIdManagerDatabaseLoader::populate(sqlite3* connection) {
  RestrictConnectionFileToOwner(connection);
  const std::lock_guard lock(mutex_);
  if (ExecSql(kObjectIdLogUnit, __LINE__, connection, "BEGIN", "ret") != SQLITE_OK) return false;
  bool ok = true;
  for (const char* sql : kCreateStatements) {
    ok = ok && ExecSql(kObjectIdLogUnit, __LINE__, connection, sql, "ret") == SQLITE_OK;
  }
  for (const std::string_view identifier : {kLocalServerIdentifier, kOnlineServerIdentifier}) {
    ServerConnection fixed;
    fixed.machineIdentifier = identifier;
    ok = ok && writeServerRow(connection, fixed) == SQLITE_OK;
  }
  for (const char* sql : kCreateRowTables) {
    ok = ok && ExecSql(kObjectIdLogUnit, __LINE__, connection, sql, "ret") == SQLITE_OK;
  }
  ok = ok && ExecSql(kObjectIdLogUnit, __LINE__, connection, "COMMIT", "ret") == SQLITE_OK;
  if (!ok && sqlite3_get_autocommit(connection) == 0) {
    ExecSql(kObjectIdLogUnit, __LINE__, connection, "ROLLBACK", "rollback");
  }
  return ok;
}

void ObjectIdManagerDatabaseLoader::install(sqlite3* connection) {
  // The file opened may be another one (rebuilt, reloaded): nothing in it
  // counts as written by us.
  recentWrites_.clear();
  RestrictConnectionFileToOwner(connection);
  sqlite3_busy_timeout(connection, kObjectIdBusyWaitMilliseconds);
  {
    const std::lock_guard lock(mutex_);
    ExecSql(kObjectIdLogUnit, __LINE__, connection, "PRAGMA cache_size=4096;", "ret");
    ExecSql(kObjectIdLogUnit, __LINE__, connection, "PRAGMA journal_mode=WAL", "ret");
    // NORMAL, not OFF: in WAL mode it still survives a power loss with at
    // most the last commits lost, and a damaged file would cost every id.
    ExecSql(kObjectIdLogUnit, __LINE__, connection, "PRAGMA synchronous=NORMAL;", "ret");
  }
  purgeExpired(connection);
}

void ObjectIdManagerDatabaseLoader::purgeExpired(sqlite3* connection) {
  const int64_t cutOff = clock_() - kExpirySeconds;
  // Held from before BEGIN until after the vacuum, as in writeBatch.
  const std::lock_guard lock(mutex_);
  try {
    TransactionScope transaction(connection);
    bool ok = true;
    for (const char* sql : {"DELETE FROM object_ids WHERE last_accessed_time_t < ?;",
                            "DELETE FROM short_keys WHERE last_accessed_time_t < ?;"}) {
      ObjectIdStatement purge(connection, sql);
      purge.bind(cutOff);
      purge.step();
      ok = ok && purge.ok();
    }
    transaction.setCommit(ok);
  } catch (const TransactionException& error) {
    Log::Printf(LogLevel::Error, "purgeExpired - %s", error.what());
  }
  ExecSql(kObjectIdLogUnit, __LINE__, connection, "vacuum;", "ret");
}

int ObjectIdManagerDatabaseLoader::upsertRemoteServer(sqlite3* connection, const ServerConnection& server) {
  const std::lock_guard lock(mutex_);
  const int result = writeServerRow(connection, server);
  if (result == SQLITE_OK) {
    BatchNotesCurrentServer(this, server);
    if (RecentObjectIdWrites::Pending* batch = BatchWrites(this)) {
      batch->addServer(server.machineIdentifier, ServerRowText(server));
    } else {
      recentWrites_.rememberServer(server.machineIdentifier, ServerRowText(server));
    }
  }
  return result;
}

int ObjectIdManagerDatabaseLoader::writeServerRow(sqlite3* connection, const ServerConnection& server) {
  ObjectIdStatement upsert(connection, kUpsertRemoteServer);
  upsert.bind(server.machineIdentifier);
  upsert.bind(server.url);
  upsert.bind(server.accessToken);
  upsert.step();
  return upsert.result();
}

int ObjectIdManagerDatabaseLoader::writeServerRowOnce(sqlite3* connection, const ServerConnection& server) {
  if (BatchKnowsServerIsCurrent(this, server)) return SQLITE_OK;
  RecentObjectIdWrites::Pending* batch = BatchWrites(this);
  if (recentWrites_.serverIsCurrent(server.machineIdentifier, ServerRowRecord(server), batch)) {
    BatchNotesCurrentServer(this, server);
    return SQLITE_OK;
  }
  const int result = writeServerRow(connection, server);
  if (result != SQLITE_OK) return result;
  BatchNotesCurrentServer(this, server);
  if (batch != nullptr) {
    batch->addServer(server.machineIdentifier, ServerRowText(server));
  } else {
    recentWrites_.rememberServer(server.machineIdentifier, ServerRowText(server));
  }
  return result;
}

template <typename Use>
bool ObjectIdManagerDatabaseLoader::withConnection(const char* operation, Use&& use) {
  // Inside a batch the thread already holds the mutex and the transaction;
  // taking the loader lock or the mutex again there would invert the lock
  // order (the loader lock comes before the transaction lock).
  if (tObjectIdBatch.loader == this) {
    use(tObjectIdBatch.connection);
    return true;
  }
  const bool open = withDatabase([&](const DatabaseHandlePtr& database) {
    const std::lock_guard lock(mutex_);
    use(database->get());
  });
  if (!open) Log::Printf(LogLevel::Error, "%s - the object-id database is not open", operation);
  return open;
}

bool ObjectIdManagerDatabaseLoader::serverRowIsCurrent(const ServerConnection& server) const {
  if (IsFixedServer(server.machineIdentifier) || BatchKnowsServerIsCurrent(this, server)) return true;
  if (!recentWrites_.serverIsCurrent(server.machineIdentifier, ServerRowRecord(server), BatchWrites(this))) {
    return false;
  }
  BatchNotesCurrentServer(this, server);
  return true;
}

namespace {

// The servers a thread's last check found current, valid while the recent
// writes' server version stays `version`.
struct ThreadCurrentServers {
  std::vector<ServerConnection> servers;
  std::size_t count = 0;
  uint64_t version = 0;
  bool held = false;
};
thread_local ThreadCurrentServers tCurrentServers;

}  // namespace

struct ObjectIdManagerDatabaseLoader::CurrentRowCheck::RowBatch {
  struct Row {
    // Where its key ends in `keys` (it begins where the last one ended).
    std::size_t keyEnd = 0;
    RecentObjectIdWrites::Digest fingerprint;
    const ServerConnection* server = nullptr;
    // Null for a short-key row.
    const ServerConnection* parentServer = nullptr;
    bool current = false;
  };
  void clear() {
    keys.clear();
    rows.clear();
    decided = false;
  }
  std::string keys;
  std::vector<Row> rows;
  std::vector<RecentObjectIdWrites::RowCheck> checks;
  // Set by decide(): the next row added starts a new batch.
  bool decided = false;
};

auto ObjectIdManagerDatabaseLoader::CurrentRowCheck::ThreadBatch() -> RowBatch& {
  thread_local RowBatch batch;
  return batch;
}

ObjectIdManagerDatabaseLoader::CurrentRowCheck::CurrentRowCheck(const ObjectIdManagerDatabaseLoader& database)
    : database_(database),
      now_(database.clock_()),
      serversVersion_(database.recentWrites_.serversVersion()),
      currentServers_(&ownServers_) {
  if (!tCurrentServers.held) {
    tCurrentServers.held = true;
    holdsThreadServers_ = true;
    currentServers_ = &tCurrentServers.servers;
    if (tCurrentServers.version == serversVersion_) currentServerCount_ = tCurrentServers.count;
    batch_ = &ThreadBatch();
    batch_->clear();
  }
}

ObjectIdManagerDatabaseLoader::CurrentRowCheck::~CurrentRowCheck() {
  if (!holdsThreadServers_) return;
  tCurrentServers.count = currentServerCount_;
  tCurrentServers.version = serversVersion_;
  tCurrentServers.held = false;
}

bool ObjectIdManagerDatabaseLoader::CurrentRowCheck::serverIsCurrent(const ServerConnection& server) {
  if (IsFixedServer(server.machineIdentifier)) return true;
  for (std::size_t index = 0; index < currentServerCount_; ++index) {
    const ServerConnection& known = (*currentServers_)[index];
    if (known.machineIdentifier == server.machineIdentifier && known.url == server.url &&
        known.accessToken == server.accessToken) {
      return true;
    }
  }
  if (!database_.recentWrites_.serverIsCurrent(server.machineIdentifier, ServerRowRecord(server), nullptr)) {
    return false;
  }
  if (currentServerCount_ == currentServers_->size()) currentServers_->emplace_back();
  ServerConnection& added = (*currentServers_)[currentServerCount_++];
  added.machineIdentifier = server.machineIdentifier;
  added.url = server.url;
  added.accessToken = server.accessToken;
  return true;
}

// A single check is a batch of one: what makes a row current is decided in
// one place.
bool ObjectIdManagerDatabaseLoader::CurrentRowCheck::objectIdIsCurrent(const std::string& objectId,
                                                                       const ObjectIdRow& row) {
  addObjectId(objectId, row);
  decide();
  return isCurrent(0);
}

bool ObjectIdManagerDatabaseLoader::CurrentRowCheck::shortKeyIsCurrent(const std::string& tarnPath,
                                                                       const std::string& tarnKey,
                                                                       std::string_view shortKey,
                                                                       const ServerConnection& server) {
  addShortKey(tarnPath, tarnKey, shortKey, server);
  decide();
  return isCurrent(0);
}

auto ObjectIdManagerDatabaseLoader::CurrentRowCheck::batch() -> RowBatch& {
  if (batch_ == nullptr) {
    ownBatch_ = std::make_unique<RowBatch>();
    batch_ = ownBatch_.get();
  }
  if (batch_->decided) batch_->clear();
  return *batch_;
}

void ObjectIdManagerDatabaseLoader::CurrentRowCheck::addObjectId(const std::string& objectId, const ObjectIdRow& row) {
  RowBatch& rows = batch();
  AppendObjectIdRowKey(rows.keys, objectId);
  rows.rows.push_back({rows.keys.size(), ObjectIdRowFingerprint(row), &row.server, &row.parentServer});
}

void ObjectIdManagerDatabaseLoader::CurrentRowCheck::addShortKey(const std::string& tarnPath,
                                                                 const std::string& tarnKey,
                                                                 std::string_view shortKey,
                                                                 const ServerConnection& server) {
  RowBatch& rows = batch();
  AppendShortKeyRowKey(rows.keys, tarnKey, server);
  rows.rows.push_back({rows.keys.size(), ShortKeyRowFingerprint(tarnPath, shortKey, server), &server, nullptr});
}

void ObjectIdManagerDatabaseLoader::CurrentRowCheck::decide() {
  RowBatch& rows = batch();
  // The keys are viewed only now: adding a row may move them.
  rows.checks.resize(rows.rows.size());
  std::size_t keyBegin = 0;
  for (std::size_t index = 0; index < rows.rows.size(); ++index) {
    const RowBatch::Row& row = rows.rows[index];
    rows.checks[index] = {std::string_view(rows.keys).substr(keyBegin, row.keyEnd - keyBegin), row.fingerprint};
    keyBegin = row.keyEnd;
  }
  database_.recentWrites_.rowsAreCurrent(rows.checks, now_, nullptr);
  for (std::size_t index = 0; index < rows.rows.size(); ++index) {
    RowBatch::Row& row = rows.rows[index];
    row.current = rows.checks[index].current && serverIsCurrent(*row.server) &&
                  (row.parentServer == nullptr || serverIsCurrent(*row.parentServer));
  }
  rows.decided = true;
}

bool ObjectIdManagerDatabaseLoader::CurrentRowCheck::isCurrent(std::size_t index) const {
  return batch_->rows[index].current;
}

bool ObjectIdManagerDatabaseLoader::insertObjectID(const std::string& objectId, const ObjectIdRow& row) {
  InsertTimer timer(this);
  const int64_t now = clock_();
  const RowTexts& texts = ObjectIdRowTexts(objectId, row);
  // Nothing to write: neither the timer (the process's processor time costs
  // a walk of all its threads) nor the connection's mutex.
  const bool rowIsCurrent = recentWrites_.rowIsCurrent(texts.key, texts.fingerprint, now, BatchWrites(this));
  if (rowIsCurrent && serverRowIsCurrent(row.server) && serverRowIsCurrent(row.parentServer)) {
    timer.skip();
    return true;
  }

  timer.start();
  bool ok = false;
  withConnection("insertObjectID", [&](sqlite3* connection) {
    // The row is inserted when new, updated in place when its indexed texts
    // are unchanged, and replaced otherwise.
    bool written = rowIsCurrent;
    ok = rowIsCurrent;
    for (auto [member, sql] : {std::pair{&ObjectIdBatchContext::refreshObjectId, kRefreshObjectId},
                               std::pair{&ObjectIdBatchContext::insertObjectId, kInsertObjectId}}) {
      if (written) break;
      std::unique_ptr<ObjectIdStatement> own;
      ObjectIdStatement& insert = StatementFor(this, own, member, connection, sql, "ret");
      insert.bind(objectId);
      insert.bind(row.parentObjectId);
      insert.bind(row.tarnPath);
      insert.bind(row.tarnParentPath);
      insert.bind(row.parentServer.machineIdentifier);
      insert.bind(int64_t{row.part});
      insert.bind(now);
      insert.bind(row.server.machineIdentifier);
      insert.step();
      ok = insert.ok();
      written = ok && sqlite3_changes(connection) > 0;
      if (written) rememberRow(texts.key, texts.fingerprint, now);
      if (!ok) break;
    }
    // An empty parent server is written as well: the lookup joins on it.
    for (const ServerConnection* server : {&row.server, &row.parentServer}) {
      if (ok && !IsFixedServer(server->machineIdentifier)) ok = writeServerRowOnce(connection, *server) == SQLITE_OK;
    }
  });
  timer.finish(SlowestObjectIdInsert());
  return ok;
}

bool ObjectIdManagerDatabaseLoader::lookupObjectId(const std::string& objectId, ObjectIdRow& row) {
  bool found = false;
  withConnection("lookupObjectId", [&](sqlite3* connection) {
    ObjectIdStatement select(connection, kSelectObjectId);
    select.bind(objectId);
    if (!select.step()) return;
    row.parentObjectId = select.text(0);
    row.tarnPath = select.text(1);
    row.tarnParentPath = select.text(2);
    row.part = select.integer(3);
    row.server.machineIdentifier = select.text(4);
    row.server.url = select.text(5);
    row.server.accessToken = select.text(6);
    row.parentServer.machineIdentifier = select.text(7);
    row.parentServer.url = select.text(8);
    row.parentServer.accessToken = select.text(9);
    found = true;
  });
  return found;
}

bool ObjectIdManagerDatabaseLoader::insertShortKey(const std::string& tarnPath, const std::string& tarnKey,
                                                   const std::string& shortKey, const ServerConnection& server) {
  InsertTimer timer(this);
  const int64_t now = clock_();
  const RowTexts& texts = ShortKeyRowTexts(tarnPath, tarnKey, shortKey, server);
  // As insertObjectID: nothing to write, nothing timed or locked.
  const bool rowIsCurrent = recentWrites_.rowIsCurrent(texts.key, texts.fingerprint, now, BatchWrites(this));
  if (rowIsCurrent && serverRowIsCurrent(server)) {
    timer.skip();
    return true;
  }

  timer.start();
  const std::string shaKeyId = FullHash(tarnKey, server.machineIdentifier);
  bool ok = false;
  withConnection("insertShortKey", [&](sqlite3* connection) {
    // As insertObjectID: inserted, updated in place, or else replaced.
    bool written = rowIsCurrent;
    ok = rowIsCurrent;
    for (auto [member, sql] : {std::pair{&ObjectIdBatchContext::refreshShortKey, kRefreshShortKey},
                               std::pair{&ObjectIdBatchContext::insertShortKey, kInsertShortKey}}) {
      if (written) break;
      std::unique_ptr<ObjectIdStatement> own;
      ObjectIdStatement& insert =
          StatementFor(this, own, member, connection, sql, "ret = sqlite3_prepare_v2(db, sql, -1, &pS, NULL)");
      insert.bind(shaKeyId, "ret = sqlite3_bind_text(pS, index++, shaKeyId)");
      insert.bind(tarnPath, "ret = sqlite3_bind_text(pS, index++, tarnPath)");
      insert.bind(tarnKey, "ret = sqlite3_bind_text(pS, index++, tarnKey)");
      insert.bind(shortKey, "ret = sqlite3_bind_text(pS, index++, shortKey)");
      insert.bind(now, "ret = sqlite3_bind_int64(pS, index++, now)");
      insert.bind(server.machineIdentifier, "ret = sqlite3_bind_text(pS, index++, machineIdentifier)");
      insert.step();
      ok = insert.ok();
      written = ok && sqlite3_changes(connection) > 0;
      if (written) rememberRow(texts.key, texts.fingerprint, now);
      if (!ok) break;
    }
    if (ok && !IsFixedServer(server.machineIdentifier)) ok = writeServerRowOnce(connection, server) == SQLITE_OK;
  });
  timer.finish(SlowestShortKeyInsert());
  return ok;
}

void ObjectIdManagerDatabaseLoader::releaseIdleMemory() {
  recentWrites_.dropStale(clock_());
  withDatabase([this](const DatabaseHandlePtr& database) {
    const std::lock_guard lock(mutex_);
    sqlite3_db_release_memory(database->get());
  });
}

void ObjectIdManagerDatabaseLoader::rememberRow(std::string key, RecentObjectIdWrites::Digest fingerprint,
                                                int64_t now) {
  if (RecentObjectIdWrites::Pending* batch = BatchWrites(this)) {
    batch->addRow(std::move(key), fingerprint);
  } else {
    recentWrites_.rememberRow(std::move(key), fingerprint, now);
  }
}

bool ObjectIdManagerDatabaseLoader::lookupShortKey(const std::string& shortKey, std::string& tarnKey,
                                                   ServerConnection& server) {
  bool found = false;
  withConnection("lookupShortKey", [&](sqlite3* connection) {
    ObjectIdStatement select(connection, kSelectShortKey);
    select.bind(shortKey);
    if (!select.step()) return;
    tarnKey = select.text(0);
    server.machineIdentifier = select.text(1);
    server.url = select.text(2);
    server.accessToken = select.text(3);
    found = true;
  });
  return found;
}

bool ObjectIdManagerDatabaseLoader::writeBatch(const std::function<bool()>& writes) {
  // A batch inside a batch joins it.
  if (tObjectIdBatch.loader == this) return writes();
  bool committed = false;
  const bool open = withDatabase([&](const DatabaseHandlePtr& database) {
    // Held from before BEGIN until after COMMIT: no other thread's statement
    // can run on the connection while the transaction is open.
    const std::lock_guard lock(mutex_);
    RecentObjectIdWrites::Pending written;
    try {
      TransactionScope transaction(database);
      tObjectIdBatch = {this, database->get(), nullptr, nullptr, nullptr, nullptr, {}, {}, -1.0};
      const AtScopeExit leaveBatch([&written] {
        written = std::move(tObjectIdBatch.written);
        tObjectIdBatch = {};
      });
      const bool ok = writes();
      transaction.setCommit(ok);
      committed = ok;
    } catch (const TransactionException& error) {
      Log::Printf(LogLevel::Error, "writeBatch - %s", error.what());
      committed = false;
    }
    // A rolled-back batch wrote nothing that lasts.
    if (committed) recentWrites_.commit(written, clock_());
  });
  if (!open) Log::Printf(LogLevel::Error, "writeBatch - the object-id database is not open");
  return committed;
}
