// The line's record on a PostgreSQL server the test starts itself on the loopback: logins and
// databases refused, the schema version, counters taken at once by several stations, a server
// stopped and started again under a station's writer, hostile texts through history.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "cli_runner.h"
#include "pg_server.h"
#include "pty_peer.h"
#include "record/record_query.h"
#include "record/record_spool.h"
#include "record/record_writer.h"
#include "record/serial_counter.h"
#include "record_formats.h"

namespace {

using std::chrono::system_clock;

class PgRecord : public testing::Test {
 protected:
  static void SetUpTestSuite() { startPgServerFor(&server, "k4471", &startFailure); }
  static void TearDownTestSuite() { removePgServer(&server); }

  void SetUp() override {
    std::string bindir;
    if (!pgProgramsPresent(&bindir)) GTEST_SKIP() << "PostgreSQL's programs are not installed";
    ASSERT_TRUE(server.running && startFailure.empty()) << startFailure;
    dir = makeScratchDir();
    // Each test on its own tables: they are emptied first.
    ASSERT_TRUE(parseDbTarget(pgTarget(server, "k4471"), &target, &error)) << error;
    ASSERT_TRUE(openRecord(&db, target, true)) << db.error;
    ASSERT_TRUE(emptyRecordTables(&db)) << db.error;
  }
  void TearDown() override {
    dbClose(&db);
    removeScratchDir(dir);
  }
  // A count from the database, on a connection of its own (the server may have restarted).
  long count(const std::string& sql) {
    Db reader;
    std::vector<DbRow> rows;
    bool good = dbConnect(&reader, target, false) && dbExec(&reader, sql, {}, &rows) &&
                !rows.empty() && rows[0][0];
    dbClose(&reader);
    return good ? std::stol(*rows[0][0]) : -1;
  }
  // Waits (generously) until the count is `wanted`.
  bool waitForCount(const std::string& sql, long wanted) {
    auto start = std::chrono::steady_clock::now();
    while (count(sql) != wanted) {
      if (millisecondsSince(start) > 60000) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  static PgServer server;
  static std::string startFailure;
  std::string dir, error;
  DbTarget target;
  Db db;
};

PgServer PgRecord::server;
std::string PgRecord::startFailure;

TEST_F(PgRecord, RefusedLoginsAndMissingDatabasesAreDatabaseErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {pgTarget(server, "k4471", "nobody"), "role \"nobody\" does not exist"},
      {pgTarget(server, "no_such_db"), "database \"no_such_db\" does not exist"}};
  for (const auto& c : cases) {
    DbTarget t;
    ASSERT_TRUE(parseDbTarget(c.first, &t, &error));
    Db other;
    EXPECT_FALSE(openRecord(&other, t, true));
    EXPECT_EQ(other.fault, DbFault::Unreachable);
    EXPECT_NE(other.error.find(c.second), std::string::npos) << other.error;
    // The command line: exit code 9 with the server's reason.
    std::string out = dir + "/out.txt";
    EXPECT_EQ(waitFor(spawnProgram(K4471_CLI, {"history", "--db", c.first}, out)), 9);
    EXPECT_NE(readText(out).find(c.second), std::string::npos) << readText(out);
    EXPECT_EQ(readText(out).find("nobody@"), std::string::npos) << readText(out);
  }
  std::string out = dir + "/out.txt";
  std::string withPassword =
      "postgresql://postgres:secret@127.0.0.1:" + std::to_string(server.port) + "/k4471";
  EXPECT_EQ(waitFor(spawnProgram(K4471_CLI, {"counter", "list", "--db", withPassword}, out)), 2);
  EXPECT_EQ(readText(out).find("secret"), std::string::npos) << readText(out);
}

TEST_F(PgRecord, AnotherSchemaVersionIsRefusedAndNamed) {
  ASSERT_TRUE(dbExec(&db, "UPDATE k4471_schema SET version = 2"));
  Db other;
  EXPECT_FALSE(openRecord(&other, target, false));
  EXPECT_NE(other.error.find("schema version 2"), std::string::npos) << other.error;
  ASSERT_TRUE(dbExec(&db, "UPDATE k4471_schema SET version = 1"));
}

TEST_F(PgRecord, ACounterAtItsLargestRefusesTheNextBoard) {
  ASSERT_EQ(createCounter(&db, "tiny", 98, 99, "ascii:2"), CounterResult::Done);
  std::vector<CounterResult> results;
  for (int i = 0; i < 3; ++i) {
    AttemptRow row = madeUpAttempt("st", OutcomeStarted, system_clock::now());
    results.push_back(takeSerial(&db, "tiny", &row));
  }
  EXPECT_EQ(results, (std::vector<CounterResult>{CounterResult::Done, CounterResult::Done,
                                                 CounterResult::Exhausted}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM k4471_attempt WHERE serial IN (98, 99)"), 2);
}

// Four stations take numbers from one counter at once, each on its own connection.
TEST_F(PgRecord, StationsTakingAtOnceNeverShareANumber) {
  ASSERT_EQ(createCounter(&db, "line", 5000, 0xFFFFFFFFULL, "u32le"), CounterResult::Done);
  const int stations = 4, boards = 25;
  std::vector<uint64_t> taken[stations];
  std::vector<std::thread> threads;
  for (int s = 0; s < stations; ++s) {
    threads.emplace_back([&, s] {
      Db own;
      ASSERT_TRUE(openRecord(&own, target, false)) << own.error;
      for (int b = 0; b < boards; ++b) {
        AttemptRow row =
            madeUpAttempt("st" + std::to_string(s), OutcomeStarted, system_clock::now());
        ASSERT_EQ(takeSerial(&own, "line", &row), CounterResult::Done) << own.error;
        taken[s].push_back(*row.serial);
      }
      dbClose(&own);
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<uint64_t> all;
  for (const auto& numbers : taken) all.insert(numbers.begin(), numbers.end());
  EXPECT_EQ(all.size(), size_t{stations * boards});
  EXPECT_EQ(*all.begin(), 5000u);
  EXPECT_EQ(*all.rbegin(), 5000u + stations * boards - 1);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT serial) FROM k4471_attempt WHERE counter = 'line'"),
            stations * boards);
}

// The server goes away under a station's writer and comes back: the rows meanwhile wait in the
// spool and are then written, none lost, none twice.
TEST_F(PgRecord, RowsWaitInTheSpoolWhileTheServerIsAway) {
  RecordWriterSetup setup;
  setup.target = target;
  setup.spoolPath = dir + "/spool.sqlite";
  setup.station = "st1";
  setup.retry = setup.heartbeat = std::chrono::milliseconds(200);
  RecordWriter* writer = startRecordWriter(setup, &error);
  ASSERT_NE(writer, nullptr) << error;
  auto board = [&](int n) {
    AttemptRow row = madeUpAttempt("st1", OutcomeStarted, system_clock::now());
    row.board = n;
    recordAttempt(writer, row);
    row.outcome = "success";
    recordAttempt(writer, row);
  };
  for (int n = 1; n <= 10; ++n) board(n);
  EXPECT_TRUE(waitForCount("SELECT COUNT(*) FROM k4471_attempt WHERE outcome = 'success'", 10));
  ASSERT_TRUE(stopPgServer(&server));
  for (int n = 11; n <= 20; ++n) board(n);
  // Both rows of each board wait in the spool.
  RecordSpool spool;
  ASSERT_TRUE(openSpool(&spool, setup.spoolPath, target, &error)) << error;
  auto start = std::chrono::steady_clock::now();
  while (spooledRows(&spool) < 20 && millisecondsSince(start) < 60000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(spooledRows(&spool), 20u);
  ASSERT_TRUE(restartPgServer(&server, &error)) << error;
  EXPECT_TRUE(waitForCount("SELECT COUNT(*) FROM k4471_attempt WHERE outcome = 'success'", 20));
  EXPECT_EQ(finishRecordWriter(writer), 0u);
  EXPECT_EQ(spooledRows(&spool), 0u);
  closeSpool(&spool);
  EXPECT_EQ(count("SELECT COUNT(*) FROM k4471_attempt"), 20);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT board) FROM k4471_attempt"), 20);
  EXPECT_EQ(count("SELECT COUNT(*) FROM k4471_station WHERE name = 'st1'"), 1);
}

// A number is taken by the writer's own blocking call: with the server away it says so, and
// takes the next number once the server is back.
TEST_F(PgRecord, ATakeWaitsForTheServer) {
  ASSERT_EQ(createCounter(&db, "line", 1, 0xFFFFFFFFULL, "u32le"), CounterResult::Done);
  dbClose(&db);
  RecordWriterSetup setup;
  setup.target = target;
  setup.spoolPath = dir + "/spool.sqlite";
  setup.station = "st1";
  RecordWriter* writer = startRecordWriter(setup, &error);
  ASSERT_NE(writer, nullptr) << error;
  AttemptRow row = madeUpAttempt("st1", OutcomeStarted, system_clock::now());
  ASSERT_EQ(takeBoardSerial(writer, "line", &row, &error), CounterResult::Done) << error;
  ASSERT_TRUE(stopPgServer(&server));
  AttemptRow second = madeUpAttempt("st1", OutcomeStarted, system_clock::now());
  EXPECT_EQ(takeBoardSerial(writer, "line", &second, &error), CounterResult::DbFault);
  EXPECT_FALSE(second.serial);
  EXPECT_NE(error.find("127.0.0.1"), std::string::npos) << error;
  ASSERT_TRUE(restartPgServer(&server, &error)) << error;
  ASSERT_EQ(takeBoardSerial(writer, "line", &second, &error), CounterResult::Done) << error;
  EXPECT_EQ(*second.serial, 2u);
  EXPECT_EQ(takeBoardSerial(writer, "other", &second, &error), CounterResult::Missing);
  EXPECT_EQ(finishRecordWriter(writer), 0u);
}

TEST_F(PgRecord, HostileTextsComeOutOfHistorySafely) {
  AttemptRow sent = hostileAttempt();
  ASSERT_TRUE(writeAttempt(&db, sent)) << db.error;
  std::vector<AttemptRow> rows;
  ASSERT_TRUE(queryHistory(&db, HistoryFilter(), &rows)) << db.error;
  std::map<std::string, std::string> outputs;
  const std::pair<const char*, RecordFormat> formats[] = {{"table", RecordFormat::Table},
                                                          {"csv", RecordFormat::Csv},
                                                          {"json", RecordFormat::Json},
                                                          {"junit", RecordFormat::Junit}};
  for (const auto& format : formats) {
    outputs[format.first] = formatHistory(rows, format.second, system_clock::now());
  }
  expectSafeHistory(sent, outputs);
}

}  // namespace
