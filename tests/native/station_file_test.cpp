// A station from its file (--station-file): the real k4471-cli reading the
// file's options and slots, against simulated boards on pseudo-terminals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tests/native/sim_boards.h"
#include "tests/native/cli_runner.h"
#include "tests/native/pty_peer.h"

namespace {

const char* const Image = "00004000\n01 02 03 04 05\n";

class StationFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeScratchDir();
    conf = dir + "/conf";
    mkdir(conf.c_str(), 0700);
    std::ofstream(conf + "/app.hex") << Image;
  }
  void TearDown() override {
    stopSimBoards(&boards);
    removeScratchDir(dir);
  }
  std::string board(const std::string& name) {
    return startSimBoard(&boards, dir + "/" + name, SimConfig());
  }
  // The station file, written under conf/; its path.
  std::string file(const std::string& text) {
    const std::string path = conf + "/station.toml";
    std::ofstream(path) << text;
    return path;
  }
  // Runs program with these arguments; its exit code, its output in *said.
  int run(const std::vector<std::string>& arguments, std::string* said) {
    const std::string out = dir + "/out.txt";
    const int code = waitFor(spawnProgram(K4471_CLI, arguments, out));
    *said = readText(out);
    return code;
  }
  std::string dir, conf;
  SimBoards boards;
  std::vector<Simulator*>& sims = boards.sims;
};

std::string slots(const std::string& a, const std::string& b) {
  return "[[slot]]\nname = \"A1\"\nport = \"" + a + "\"\n\n[[slot]]\nname = \"A2\"\nport = \"" + b +
         "\"\n";
}

TEST_F(StationFile, TwoSlotsProgramTheirBoardsUnderTheirNamesWithPathsBesideTheFile) {
  const std::string a = board("a.tty"), b = board("b.tty");
  const std::string path = file(
      "station = \"fixture-a\"\nimage = \"app.hex\"\nformat = \"token\"\n"
      "report = \"boards.jsonl\"\nretries = 1\n\n" +
      slots(a, b));
  std::string said;
  EXPECT_EQ(run({"program", "--station-file", path}, &said), 0) << said;
  EXPECT_NE(said.find("Station fixture-a: Programming 2 targets"), std::string::npos) << said;
  EXPECT_NE(said.find("A1 (" + a + "): "), std::string::npos) << said;
  EXPECT_NE(said.find("A2 (" + b + "): "), std::string::npos) << said;
  const std::map<std::string, nlohmann::json> lines =
      reportsByPort(readText(conf + "/boards.jsonl"));
  ASSERT_EQ(lines.size(), 2u) << said;
  EXPECT_EQ(lines.at(a)["slot"], "A1");
  EXPECT_EQ(lines.at(b)["slot"], "A2");
  EXPECT_EQ(lines.at(a)["file"], conf + "/app.hex");
  EXPECT_EQ(lines.at(b)["exit_code"], 0);
  EXPECT_EQ(simFlash(sims[0]), simFlash(sims[1])) << "both boards hold the image";
}

TEST_F(StationFile, TheCommandLineOverridesItsValuesAndItsPortsReplaceTheSlots) {
  const std::string b = board("b.tty");
  // Raw binary without --address would be refused; the slots lead nowhere.
  const std::string path = file("image = \"app.hex\"\nformat = \"bin\"\nreport = \"r.jsonl\"\n" +
                                slots(dir + "/none-1", dir + "/none-2"));
  std::string said;
  EXPECT_EQ(run({"program", "--station-file", path, "--format", "token", "--port", b}, &said), 0)
      << said;
  const std::vector<nlohmann::json> lines = reportLines(readText(conf + "/r.jsonl"));
  ASSERT_EQ(lines.size(), 1u) << said;
  EXPECT_EQ(lines[0]["port"], b);
  EXPECT_FALSE(lines[0].contains("slot")) << "a port of the command line is in no slot";
  // The image named on the command line is taken instead of the file's.
  std::ofstream(dir + "/other.hex") << "00004000\nAA BB\n";
  simReset(sims[0]);  // the next board calls
  EXPECT_EQ(run({"program", dir + "/other.hex", "--station-file", path, "--format", "token",
                 "--port", b, "--report", "-"},
                &said),
            0)
      << said;
  EXPECT_EQ(simFlash(sims[0])[0x4000], 0xAA);
}

TEST_F(StationFile, RefusesItsFaultsWithTheirLineAndKeyBeforeAnyBoardIsAddressed) {
  const std::string a = board("a.tty");
  const std::string one = "[[slot]]\nname = \"A1\"\nport = \"" + a + "\"\n";
  const struct {
    std::string text, said;  // the file, and the start of what is told
  } cases[] = {
      {"image = \"app.hex\"\ncolour = \"red\"\n", "station.toml:2: colour: no such key"},
      {"image = \"app.hex\"\n\ncount = true\n", "station.toml:3: count: takes a text or a number"},
      {"loop = \"yes\"\nimage = \"app.hex\"\n", "station.toml:1: loop: takes true or false"},
      {"image = 7\n", "station.toml:1: image: takes a file's name"},
      {"port = \"" + a + "\"\n", "station.toml:1: port: each port is a [[slot]]"},
      {"progress-events = true\n", "station.toml:1: progress-events: no such key"},
      {one + one, "station.toml:4: slot.name: a second slot named A1"},
      {one + "[[slot]]\nname = \"A2\"\nport = \"" + a + "\"\n",
       "station.toml:4: slot.port: slot A2 has the port of slot A1"},
      {one + "[[slot]]\nname = \"A2\"\n", "station.toml:4: slot.port: slot A2 has no port"},
      {one + "[[slot]]\nport = \"/dev/null\"\n", "station.toml:4: slot.name"},
      {"[[slot]]\nname = \"A1\"\nport = \"" + a + "\"\nbaud = 9600\n",
       "station.toml:4: slot.baud: no such key"},
      {"[[slot]]\nname = \"A1\"\nport = \"" + a + "\"\nreset = \"dsr\"\n",
       "station.toml:4: slot.reset: takes dtr, rts"},
      {"slot = \"A1\"\n", "station.toml:1: slot: takes [[slot]] tables"},
      {"image = \"app.hex\"\nexpect = [\"ready\", true]\n",
       "station.toml:2: expect: takes a text or a number, or an array of them"},
      {"image = \"app.hex\"\ndb = \"postgresql://line:secret@db.example/line\"\n",
       "station.toml:2: db: names a password"},
      {"image = \"app.hex\nloop = true\n", "station.toml:1: not TOML"},
  };
  for (const auto& refused : cases) {
    const std::string path = file(refused.text);
    std::string said;
    EXPECT_EQ(run({"program", "--station-file", path, "--wait", "1"}, &said), 2) << refused.text;
    EXPECT_NE(said.find("error: " + path.substr(0, path.size() - 12) + refused.said),
              std::string::npos)
        << said;
  }
  // A value the program command refuses is named with its line.
  std::string said;
  EXPECT_EQ(
      run({"program", "--station-file", file("image = \"app.hex\"\nformat = \"hex\"\n")}, &said),
      2);
  EXPECT_NE(said.find("note: --format is " + conf + "/station.toml's key format, on its line 2"),
            std::string::npos)
      << said;
  EXPECT_EQ(run({"program", "--station-file", dir + "/missing.toml"}, &said), 3) << said;
  EXPECT_EQ(simFlash(sims[0])[0x4000], 0xFF) << "no board was addressed";
}

TEST_F(StationFile, ASlotWithItsOwnResetLineHasItsBoardResetThroughIt) {
  // Two silent boards behind a serial server, one wired to DTR, one to RTS.
  std::vector<std::string> ports;
  for (const char* line : {"dtr", "rts"}) {
    SimConfig config;
    config.listen = "127.0.0.1:0";
    config.rfc2217 = true;
    config.resetOn = line;
    startSimBoard(&boards, dir + "/" + line + ".tty", config);
    ASSERT_NE(sims.back(), nullptr);
    ports.push_back("rfc2217://127.0.0.1:" + std::to_string(simListenPort(sims.back())));
    std::string said;
    ASSERT_EQ(run({"launch", "--port", ports.back()}, &said), 0) << said;
    ASSERT_TRUE(simSettle(sims.back()));
  }
  const std::string path = file("image = \"app.hex\"\nreset = \"dtr\"\nreset-ms = 50\nwait = 10\n" +
                                slots(ports[0], ports[1]) + "reset = \"rts\"\n");
  const int resets[] = {simStatus(sims[0]).resets, simStatus(sims[1]).resets};
  std::string said;
  EXPECT_EQ(run({"program", "--station-file", path}, &said), 0) << said;
  for (size_t i = 0; i < sims.size(); ++i) {
    Simulator* sim = sims[i];
    EXPECT_EQ(simStatus(sim).resets, resets[i] + 1) << said;
    EXPECT_EQ(simFlash(sim)[0x4000], 0x01) << said;
  }
}

TEST_F(StationFile, TheShippedExampleIsTakenWhole) {
  // Every value passes the program command's checks; the run ends at the
  // first that needs the place: a raw TCP port has no reset line.
  std::string said;
  EXPECT_EQ(run({"program", "--station-file", std::string(K4471_EXAMPLES) + "/station.toml",
                 "--port", "tcp://127.0.0.1:1"},
                &said),
            2);
  EXPECT_NE(said.find("error: --reset: tcp://127.0.0.1:1 is a raw TCP port"), std::string::npos)
      << said;
}

}  // namespace
