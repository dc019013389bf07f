// pz4ctl as a script runs it, over the stand-in driver library: what it prints and exits with,
// and what reaches the supply's wire.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/mqtt_client.h"
#include "tests/cli/child_process.h"

namespace pz4 {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;

const std::string kSupplies = "42=1U@500,0U,1I@300;77";

class Pz4ctlTest : public ::testing::Test {
  protected:
    struct Result {
        int exit = -1;
        std::string out;
        std::string err;
        std::vector<std::string> wire;  // the commands the supplies received, in order
    };

    std::map<std::string, std::string> environment(const std::string& supplies,
                                                   const std::string& control) {
        return {{"LD_LIBRARY_PATH", PZ4_SIM_LIBRARY_DIR},
                {"PZ4_DRIVER", "d2xx"},
                {"PZ4SIM_SUPPLIES", supplies},
                {"PZ4SIM_CONTROL", control},
                {"PZ4SIM_LOG", wireLog_}};
    }

    Result run(const std::vector<std::string>& args, const std::string& supplies = kSupplies,
               const std::string& control = "") {
        std::filesystem::remove(wireLog_);
        ChildProcess p(PZ4CTL_PROGRAM, args, environment(supplies, control), scratch_);
        EXPECT_TRUE(p.started());
        Result r;
        r.exit = p.wait(60s);
        r.out = p.out();
        r.err = p.err();
        r.wire = wire();
        return r;
    }

    // "<ms> <device> <command>" lines; the commands.
    std::vector<std::string> wire() const {
        std::vector<std::string> commands;
        std::ifstream in(wireLog_);
        for (std::string line; std::getline(in, line);) {
            const std::size_t device = line.find(' ');
            commands.push_back(line.substr(line.find(' ', device + 1) + 1));
        }
        return commands;
    }
    static std::vector<std::string> sets(const std::vector<std::string>& wire) {
        std::vector<std::string> out;
        for (const auto& c : wire) {
            if (c.find("S ") != std::string::npos) {
                out.push_back(c);
            }
        }
        return out;
    }

    const std::string scratch_ = std::filesystem::temp_directory_path().string();
    const std::string wireLog_ = scratch_ + "/pz4ctl-wire-" + std::to_string(getpid()) + ".log";
};

TEST_F(Pz4ctlTest, CommandsExitByOutcomeAndSetOnlyWhatTheRulesAllow) {
    struct Case {
        std::vector<std::string> args;
        std::string supplies;
        std::string control;
        int exit;
        std::string said;  // in standard output or error
        std::vector<std::string> sets;
    };
    const Case cases[] = {
        {{"list"}, kSupplies, "", 0, "42      d2xx    location 0x1000", {}},
        {{"get"}, kSupplies, "", 2, "choose one with -s", {}},
        {{"get"}, "", "", 3, "no PZ4 supply is attached", {}},
        {{"get", "-s", "99"}, kSupplies, "", 3, "no supply with serial 99", {}},
        {{"get", "-s", "42"}, kSupplies, "", 0, "on     U", {}},
        {{"get"}, "42", "", 0, "supply 42", {}},
        {{"set", "-s", "42", "1", "250"}, kSupplies, "", 0, "set to 250 V", {"PZ442S 0,250"}},
        {{"set", "-s", "42", "1", "-10999"}, kSupplies, "", 0, "", {"PZ442S 0,-10999"}},
        {{"set", "-s", "42", "2", "250"}, kSupplies, "", 4, "channel 2 of supply 42 is off", {}},
        {{"set", "-s", "42", "3", "250"}, kSupplies, "", 4, "is in mode I", {}},
        {{"set", "-s", "42", "1", "11000"}, kSupplies, "", 4, "below 11000", {}},
        {{"set", "-s", "42", "1", "1e9"}, kSupplies, "", 2, "whole number", {}},
        {{"set", "-s", "42", "4", "100"}, kSupplies, "", 2, "", {}},
        {{"set", "1", "100"}, kSupplies, "", 2, "--serial is required", {}},
        {{"set", "-s", "42", "1", "100"},
         kSupplies,
         "refuse-sets 42 1",
         5,
         "did not acknowledge",
         {"PZ442S 0,100"}},
        {{"set", "-s", "42", "1", "100"}, kSupplies, "silent 42 1", 5, "no status", {}},
        {{"frob"}, kSupplies, "", 2, "", {}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) {
            line += a + ' ';
        }
        SCOPED_TRACE(line + "over \"" + c.supplies + "\" " + c.control);
        const Result r = run(c.args, c.supplies, c.control);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
        EXPECT_EQ(sets(r.wire), c.sets);
        for (const auto& command : r.wire) {
            EXPECT_TRUE(command.starts_with("PZ442") || command.starts_with("PZ477")) << command;
        }
    }
}

TEST_F(Pz4ctlTest, JsonIsJsonAndSaysWhatTheSupplyAnswered) {
    Result r = run({"list", "--json"});
    ASSERT_EQ(r.exit, 0);
    const auto list = nlohmann::json::parse(r.out);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["serial"], "42");
    EXPECT_EQ(list[1]["serial"], "77");
    EXPECT_EQ(list[0]["driver"], "d2xx");
    EXPECT_EQ(list[0]["description"], "High Voltage PZ4");

    r = run({"get", "-s", "42", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const auto got = nlohmann::json::parse(r.out);
    EXPECT_EQ(got["serial"], "42");
    ASSERT_EQ(got["channels"].size(), 3u);
    const char* states[] = {"on", "off", "on"};
    const char* modes[] = {"U", "U", "I"};
    for (int ch = 0; ch < 3; ++ch) {
        const auto& c = got["channels"][static_cast<std::size_t>(ch)];
        EXPECT_EQ(c["channel"], ch + 1);
        EXPECT_EQ(c["state"], states[ch]);
        EXPECT_EQ(c["mode"], modes[ch]);
        // A channel draws 1, 2 or 3 uA standing, so its current is never its voltage.
        EXPECT_TRUE(c["voltage"].is_number_integer());
        EXPECT_NE(c["voltage"], c["current"]);
    }
    EXPECT_EQ(got["channels"][1]["voltage"], 0);

    // With several supplies and no -s, the list comes as JSON too.
    r = run({"get", "--json"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(nlohmann::json::parse(r.out).size(), 2u);
}

TEST_F(Pz4ctlTest, SetWithWaitReturnsOnceTheChannelReadsTheValue) {
    const Result r = run({"set", "-s", "42", "1", "40", "--wait", "20"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("reads "), std::string::npos) << r.out;
    EXPECT_EQ(sets(r.wire), std::vector<std::string>{"PZ442S 0,40"});
}

// Ctrl-C ends a watch at once, with its CSV whole: a header and complete rows only.
TEST_F(Pz4ctlTest, WatchStreamsTheRecordsRowsUntilCtrlC) {
    std::filesystem::remove(wireLog_);
    ChildProcess p(PZ4CTL_PROGRAM, {"watch", "-s", "42", "--csv", "--interval", "50"},
                   environment(kSupplies, "stray 42 7e 50"), scratch_);
    std::this_thread::sleep_for(1500ms);
    const auto raised = std::chrono::steady_clock::now();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(5s), 0);
    const auto took = std::chrono::steady_clock::now() - raised;
    EXPECT_LT(took, 1s) << "bench/worker_cost.sh measures the time itself";
    std::istringstream out(p.out());
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line, "time,serial,channel,kind,value,unit,state");
    int voltages = 0;
    while (std::getline(out, line)) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 6) << line;
        EXPECT_NE(line.find(",42,"), std::string::npos) << line;
        voltages += line.find(",voltage,") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(voltages, 3);
}

// Over the kernel's ports, where another program's hold on a supply is the kernel's: one pz4ctl
// watching, another cannot take the supply and says why.
TEST_F(Pz4ctlTest, ASupplyHeldByAnotherProgramIsInUse) {
    const std::string tree = scratch_ + "/pz4ctl-pty-" + std::to_string(getpid());
    std::filesystem::remove_all(tree);
    ChildProcess sim(PZ4SIM_PTY_PROGRAM, {tree}, {{"PZ4SIM_SUPPLIES", "42=1U,0U,0U"}}, scratch_);
    for (int i = 0; i < 100 && !std::filesystem::exists(tree + "/env"); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(std::filesystem::exists(tree + "/env"));
    const std::map<std::string, std::string> kernel = {{"PZ4_DRIVER", "kernel"},
                                                       {"PZ4_SYSFS_ROOT", tree + "/sys"},
                                                       {"PZ4_DEV_ROOT", tree + "/dev"},
                                                       {"LD_LIBRARY_PATH", ""}};
    ChildProcess list(PZ4CTL_PROGRAM, {"list", "--json"}, kernel, scratch_);
    ASSERT_EQ(list.wait(30s), 0);
    const auto listed = nlohmann::json::parse(list.out());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["driver"], "kernel");
    EXPECT_EQ(listed[0]["port"], tree + "/dev/ttyUSB0");

    ChildProcess holder(PZ4CTL_PROGRAM, {"watch", "--csv"}, kernel, scratch_);
    for (int i = 0; i < 100 && holder.out().find(",opened,") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(holder.out().find(",opened,"), std::string::npos) << holder.err();
    ChildProcess second(PZ4CTL_PROGRAM, {"get"}, kernel, scratch_);
    EXPECT_EQ(second.wait(30s), 6);
    EXPECT_NE(second.err().find("supply 42 is in use by another program"), std::string::npos)
        << second.err();
    holder.signal(SIGINT);
    EXPECT_EQ(holder.wait(5s), 0);
    sim.signal(SIGTERM);
    sim.wait(5s);
    std::filesystem::remove_all(tree);
}

TEST(BrokerUrlTest, TakesMqttAndMqttsWithHostAndPortOnly) {
    struct Case {
        const char* url;
        const char* host;  // null: refused
        int port;
        bool tls;
    };
    const Case cases[] = {
        {"mqtt://localhost", "localhost", 1883, false},
        {"mqtt://10.0.0.7:1884/", "10.0.0.7", 1884, false},
        {"mqtts://broker.lab", "broker.lab", 8883, true},
        {"mqtts://[::1]:8884", "::1", 8884, true},
        {"mqtt://user:secret@host", nullptr, 0, false},
        {"mqtt://host:0", nullptr, 0, false},
        {"mqtt://host:99999", nullptr, 0, false},
        {"mqtt://host:", nullptr, 0, false},
        {"mqtt://", nullptr, 0, false},
        {"http://host", nullptr, 0, false},
        {"mqtt://[::1", nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string whyNot;
        const auto address = cli::parseBrokerUrl(c.url, whyNot);
        ASSERT_EQ(address.has_value(), c.host != nullptr);
        if (address) {
            EXPECT_EQ(address->host, c.host);
            EXPECT_EQ(address->port, c.port);
            EXPECT_EQ(address->tls, c.tls);
        } else {
            EXPECT_FALSE(whyNot.empty());
        }
    }
}

}  // namespace
}  // namespace pz4
