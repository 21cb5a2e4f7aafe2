// A station writing the line's record: every attempt a row, numbers from a counter in the
// record shared by stations, a record that is away or refuses, on SQLite and on a PostgreSQL
// server the test starts on the loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "record_station.h"

namespace {

// Rows sorted as the boards were on each fixture: by start.
std::vector<AttemptRow> byStart(std::vector<AttemptRow> found) {
  std::sort(found.begin(), found.end(),
            [](const AttemptRow& a, const AttemptRow& b) { return a.started < b.started; });
  return found;
}

TEST_F(RecordStation, EveryBoardIsARowHoldingItsReportLine) {
  const std::string db = dir + "/line.sqlite";
  const pid_t pid = station("st1", {board("a.tty"), board("b.tty")}, 4, db, "");
  ASSERT_EQ(waitFor(pid), 0) << said("st1");
  EXPECT_NE(said("st1").find("Every row is in the record"), std::string::npos) << said("st1");
  std::map<unsigned long, nlohmann::json> reported;
  for (const nlohmann::json& line : lines("st1")) reported[line["board"]] = line;
  const std::vector<AttemptRow> found = rows(db);
  ASSERT_EQ(found.size(), 4u);
  ASSERT_EQ(reported.size(), 4u);
  for (const AttemptRow& row : found) {
    const nlohmann::json& line = reported[row.board];
    EXPECT_EQ(row.station, "st1");
    EXPECT_EQ(row.port, line["port"]);
    EXPECT_EQ(row.outcome, line["outcome"]);
    EXPECT_EQ(row.exitCode, line["exit_code"]);
    EXPECT_EQ(row.sha256, line["sha256"]);
    EXPECT_EQ(row.imageSha256, line["image_sha256"]);
    EXPECT_EQ(row.bytes, line["bytes"]);
    EXPECT_EQ(row.blocks, line["blocks"]);
    EXPECT_EQ(row.attempt, line["attempt"]);
    EXPECT_EQ(row.file, image);
    EXPECT_FALSE(row.ended.empty());
    EXPECT_FALSE(row.toolVersion.empty());
    EXPECT_EQ(row.attemptId, row.boardId);
  }
  // The station's heartbeat is there too, and erase writes its row as program does.
  DbTarget target;
  std::string error;
  Db reader;
  std::vector<StationStatus> stations;
  ASSERT_TRUE(parseDbTarget(db, &target, &error) && openRecord(&reader, target, false));
  ASSERT_TRUE(queryStations(&reader, &stations));
  dbClose(&reader);
  ASSERT_EQ(stations.size(), 1u);
  EXPECT_EQ(stations[0].name, "st1");
  EXPECT_FALSE(stations[0].lastAlive.empty());
  EXPECT_EQ(cli({"erase", "--port", board("c.tty"), "--db", db, "--station", "st2", "--operator",
                 "ann", "--db-spool", dir + "/spool"}),
            0)
      << readText(dir + "/cli.out");
  const std::vector<AttemptRow> erased = rows(db);
  ASSERT_EQ(erased.size(), 5u);
  EXPECT_EQ(erased[0].station, "st2");
  EXPECT_EQ(erased[0].operatorName, "ann");
  EXPECT_EQ(erased[0].outcome, "success");
}

TEST_F(RecordStation, AStationFromItsFileWritesEachRowWithItsSlot) {
  const std::string a = board("a.tty"), b = board("b.tty");
  // The record and its spool beside the file, wherever the station starts.
  std::ofstream(dir + "/station.toml")
      << "station = \"st-file\"\nimage = \"app.hex\"\ndb = \"line.sqlite\"\n"
         "db-spool = \"spool\"\nloop = true\ncount = 2\nswap-seconds = 0.2\n"
         "[[slot]]\nname = \"A1\"\nport = \"" +
             a + "\"\n[[slot]]\nname = \"A2\"\nport = \"" + b + "\"\n";
  ASSERT_EQ(cli({"program", "--station-file", dir + "/station.toml"}), 0)
      << readText(dir + "/cli.out");
  const std::vector<AttemptRow> found = rows(dir + "/line.sqlite");
  ASSERT_EQ(found.size(), 2u);
  for (const AttemptRow& row : found) {
    EXPECT_EQ(row.station, "st-file");
    EXPECT_EQ(row.slot, row.port == a ? "A1" : "A2") << row.port;
  }
}

TEST_F(RecordStation, ACounterAtItsLargestNumberRefusesTheNextBoardBeforeItIsAddressed) {
  const std::string db = dir + "/line.sqlite";
  ASSERT_EQ(cli({"counter", "create", "last", "--start", "4294967295", "--db", db}), 0);
  const pid_t pid = station("st1", {board("a.tty")}, 3, db, "last");
  EXPECT_EQ(waitFor(pid), 3) << said("st1");
  EXPECT_NE(said("st1").find("No serial number is left in counter last after 4294967295."),
            std::string::npos)
      << said("st1");
  const std::vector<AttemptRow> found = rows(db);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].serial, 4294967295u);
  EXPECT_EQ(found[0].outcome, "success");
  EXPECT_NE(readText(dir + "/a.tty-1.bin"), "");
  EXPECT_EQ(readText(dir + "/a.tty-2.bin"), "") << "the second board was not addressed";
  expectNumbersInFlash(found, 1);
}

TEST_F(RecordStation, TwoStationsOnOneSqliteFileShareItsCounter) {
  const std::string db = dir + "/line.sqlite";
  ASSERT_EQ(cli({"counter", "create", "line", "--start", "100", "--db", db}), 0);
  const pid_t one = station("st1", {board("a.tty")}, 3, db, "line");
  const pid_t two = station("st2", {board("b.tty")}, 3, db, "line");
  EXPECT_EQ(waitFor(one), 0) << said("st1");
  EXPECT_EQ(waitFor(two), 0) << said("st2");
  const std::vector<AttemptRow> found = byStart(rows(db));
  ASSERT_EQ(found.size(), 6u);
  expectNumbersInFlash(found, 6);
  EXPECT_NE(said("st2").find("The next free serial number is"), std::string::npos);
}

TEST_F(RecordStation, RefusesWhatCannotBeRecordedBeforeAnyBoardIsAddressed) {
  const std::string db = dir + "/line.sqlite", port = board("a.tty");
  ASSERT_EQ(cli({"counter", "create", "alpha", "--start", "1", "--db", db}), 0);
  const struct {
    std::vector<std::string> arguments;
    int code;
    const char* words;
  } cases[] = {
      {{"--db", "postgresql://ops:secret@127.0.0.1/line"}, 2, "password"},
      {{"--db", db, "--serial-at", "0x7FF0", "--serial-counter", "beta"}, 2, "counters: alpha"},
      {{"--serial-at", "0x7FF0", "--serial-counter", "alpha"}, 2, "--serial-counter needs"},
      {{"--db", db, "--serial-at", "0x7FF0", "--serial-counter", "alpha", "--serial-start", "1"},
       2,
       "excludes"},
      {{"--db", dir + "/no/such/folder/line.sqlite"}, 9, "database error"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"program", image,        "--port",
                                          port,      "--db-spool", dir + "/spool"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(cli(arguments), c.code) << c.words;
    const std::string out = readText(dir + "/cli.out");
    EXPECT_NE(out.find(c.words), std::string::npos) << out;
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  }
  EXPECT_EQ(simStatus(sims[0]).framesReceived, 0);
}

TEST_F(PgStation, AServerAwayOrALoginRefusedEndsWithDatabaseError) {
  const std::string port = board("a.tty");
  const std::pair<std::string, std::string> cases[] = {
      {pgTarget(server, "k4471", "nobody"), "role \"nobody\" does not exist"},
      {"postgresql://postgres@127.0.0.1:1/k4471", "127.0.0.1"}};
  for (const auto& c : cases) {
    EXPECT_EQ(cli({"program", image, "--port", port, "--db", c.first}), 9) << c.first;
    EXPECT_NE(readText(dir + "/cli.out").find(c.second), std::string::npos)
        << readText(dir + "/cli.out");
    EXPECT_EQ(cli({"erase", "--port", port, "--db", c.first}), 9) << c.first;
  }
  EXPECT_EQ(simStatus(sims[0]).framesReceived, 0);
}

TEST_F(PgStation, StationsTakingFromOneCounterAtOnceNeverShareANumber) {
  ASSERT_EQ(cli({"counter", "create", "line", "--start", "5000", "--db", db}), 0);
  std::vector<pid_t> stations;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "st" + std::to_string(i);
    stations.push_back(
        station(name, {board(name + "a.tty"), board(name + "b.tty")}, 4, db, "line"));
  }
  for (size_t i = 0; i < stations.size(); ++i) {
    EXPECT_EQ(waitFor(stations[i]), 0) << said("st" + std::to_string(i));
  }
  const std::vector<AttemptRow> found = byStart(rows(db));
  ASSERT_EQ(found.size(), 12u);
  expectNumbersInFlash(found, 12);
}

TEST_F(PgStation, AStationKilledInsideABoardLeavesItsNumberIssued) {
  ASSERT_EQ(cli({"counter", "create", "line", "--start", "70", "--db", db}), 0);
  const pid_t pid = station("st1", {board("a.tty", 400)}, 1, db, "line");
  ASSERT_TRUE(waitUntil([&] { return simStatus(sims[0]).framesReceived > 0; }));
  kill(pid, SIGKILL);
  EXPECT_EQ(waitFor(pid), 128 + SIGKILL);
  std::vector<AttemptRow> found = rows(db);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].outcome, "started");
  EXPECT_EQ(found[0].serial, 70u);
  const pid_t next = station("st2", {board("b.tty")}, 1, db, "line");
  EXPECT_EQ(waitFor(next), 0) << said("st2");
  found = rows(db);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].serial, 71u) << "the killed board's number is never given again";
}

// The server goes away mid-loop: the numbered station's port waits (no board addressed), an
// unnumbered station goes on with its rows spooled; both send everything once it is back.
TEST_F(PgStation, AServerStoppedMidLoopHoldsNumberedBoardsAndLosesNoRow) {
  ASSERT_EQ(cli({"counter", "create", "line", "--start", "1", "--db", db}), 0);
  const pid_t numbered = station("num", {board("n.tty")}, 4, db, "line");
  const pid_t plain = station("plain", {board("p.tty")}, 20, db, "");
  ASSERT_TRUE(
      waitUntil([&] { return lines("num").size() >= 1 && lines("plain").size() >= 1; }, 60000));
  ASSERT_TRUE(stopPgServer(&server));
  ASSERT_TRUE(waitForWords(dir + "/num.out", "database unreachable; waiting", 60000))
      << said("num");
  const size_t numberedBefore = lines("num").size();
  const int framesBefore = simStatus(sims[0]).recordsAccepted;
  const size_t plainBefore = lines("plain").size();
  ASSERT_TRUE(waitUntil([&] { return lines("plain").size() >= plainBefore + 2; }, 60000))
      << said("plain");
  EXPECT_EQ(lines("num").size(), numberedBefore);
  EXPECT_EQ(simStatus(sims[0]).recordsAccepted, framesBefore) << "no numbered board addressed";
  std::string error;
  ASSERT_TRUE(restartPgServer(&server, &error)) << error;
  EXPECT_EQ(waitFor(numbered), 0) << said("num");
  EXPECT_EQ(waitFor(plain), 0) << said("plain");
  EXPECT_NE(said("plain").find("Every row is in the record"), std::string::npos) << said("plain");
  const std::vector<AttemptRow> found = rows(db);
  std::set<std::string> ids;
  size_t ended = 0;
  for (const AttemptRow& row : found) {
    ids.insert(row.attemptId);
    ended += row.outcome == "success";
  }
  EXPECT_EQ(found.size(), 24u);
  EXPECT_EQ(ids.size(), found.size());
  EXPECT_EQ(ended, 24u);
  std::vector<AttemptRow> numberedRows;
  for (const AttemptRow& row : byStart(found)) {
    if (row.station == "num") numberedRows.push_back(row);
  }
  expectNumbersInFlash(numberedRows, 4);
}

}  // namespace
