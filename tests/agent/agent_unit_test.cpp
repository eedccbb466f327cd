// The agent's pieces without sockets: the answer to a request head, the configuration
// file's parsing, and the answers rendered from a snapshot.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "agent/exposition.h"
#include "agent/http_server.h"
#include "agent/settings.h"

namespace linkprobe::agent {
namespace {

// Matches the bare path only, so the 200 expected for "/known?x=1" shows that the query is cut off
// before the handler is called.
HttpResponse Echo(std::string_view path) {
  if (path == "/known") return {200, "text/plain", "body:" + std::string(path)};
  return {404, "text/plain", "not found\n"};
}

TEST(AgentHttp, AnswersOnlyGetAndHeadOnWellFormedHeads) {
  struct Case {
    const char* head;
    const char* starts;
    bool has_body;
  } cases[] = {
      {"GET /known HTTP/1.1\r\nHost: x\r\n", "HTTP/1.1 200 OK\r\n", true},
      {"GET /known?x=1 HTTP/1.0\r\n", "HTTP/1.1 200 OK\r\n", true},
      {"HEAD /known HTTP/1.1\r\n", "HTTP/1.1 200 OK\r\n", false},
      {"GET /other HTTP/1.1\r\n", "HTTP/1.1 404 ", true},
      {"POST /known HTTP/1.1\r\n", "HTTP/1.1 405 ", true},
      {"DELETE /known HTTP/1.1\r\n", "HTTP/1.1 405 ", true},
      {"GET known HTTP/1.1\r\n", "HTTP/1.1 400 ", true},
      {"GET /known\r\n", "HTTP/1.1 400 ", true},
      {"\x1b[2J\r\n", "HTTP/1.1 400 ", true},
  };
  for (const Case& c : cases) {
    const std::string out = AnswerRequest(c.head, Echo);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    EXPECT_EQ(out.rfind(c.starts, 0), 0u) << c.head << " -> " << out;
    const std::size_t end = out.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << out;
    // The body would begin 4 bytes after the start of the blank-line sequence; an answer to HEAD
    // has to end exactly there.
    EXPECT_EQ(end + 4 < out.size(), c.has_body) << c.head << " -> " << out;
  }
  // HEAD announces the length GET would send.
  const std::string get = AnswerRequest("GET /known HTTP/1.1\r\n", Echo);
  const std::string head = AnswerRequest("HEAD /known HTTP/1.1\r\n", Echo);
  // The whole HEAD answer has to equal the opening bytes of the GET answer, so a different status
  // line, header or header order fails too.
  EXPECT_EQ(get.substr(0, head.size()), head);
  EXPECT_NE(AnswerRequest("POST / HTTP/1.1\r\n", Echo).find("Allow: GET, HEAD\r\n"),
            std::string::npos);
}

TEST(AgentSettings, ConfigurationLinesAreCheckedAndTheCommandLineWins) {
  Assignments file;
  std::string error;
  ASSERT_TRUE(
      ParseConfig("# comment\n\n listen = 127.0.0.1:9 \ninterval=5\r\n"
                  "all-interfaces = true\nrate = 50\n",
                  &file, &error))
      << error;
  Settings s;
  // The rate starts at 200, so the 50 seen after Resolve can only have come from the file.
  EXPECT_EQ(s.rate, 200);
  // The interval is set twice, 5 in the file and 1 on the command line; the 1 below shows which
  // one wins.
  ASSERT_TRUE(Resolve(file, {{"interval", "1"}}, &s, &error)) << error;
  EXPECT_EQ(s.rate, 50);
  EXPECT_EQ(s.listen_address, "127.0.0.1");
  EXPECT_EQ(s.listen_port, 9);
  EXPECT_EQ(s.interval_seconds, 1);
  EXPECT_TRUE(s.addressing.all_interfaces);

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"interval = 0\n", "line 1: interval"},
      {"# ok\ninterval = 3601\n", "line 2: interval"},
      {"listen = 127.0.0.1\n", "line 1: listen"},
      {"listen = host:80\n", "line 1: listen"},
      {"device-port = 65536\n", "line 1: device-port"},
      {"all-interfaces = yes\n", "line 1: all-interfaces"},
      {"read-interval = 0\n", "line 1: read-interval"},
      {"rate = 0\n", "line 1: rate"},
      {"rate = 100001\n", "line 1: rate"},
      {"password = hunter2\n", "line 1: unknown setting \"password\""},
      {"just words\n", "line 1: expected key = value"},
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(ParseConfig(b.text, &file, &error)) << b.text;
    EXPECT_NE(error.find(b.error), std::string::npos) << b.text << ": " << error;
    // The error may quote the unknown key, but not the value given to it.
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
  }
  // Either setting is accepted alone; the two together are refused by Resolve, not by the line
  // parser.
  EXPECT_FALSE(Resolve({{"interface", "eth0"}, {"all-interfaces", "true"}}, {}, &s, &error));
}

Snapshot TwoDevices() {
  Snapshot s;
  DeviceView up;
  up.mac = "02:00:00:00:00:01";
  up.unit_id = "4C:50:00:00:00:01";
  up.alias = "Lobby \"A\"\\\nnext";  // a device text with every character the format escapes
  up.ip = "10.0.0.1";
  up.interface = "eth0";
  up.online = true;
  up.first_seen = 1797550000.25;
  up.last_seen = 1797550010.5;
  // Copied from the first device, so both share interface, unit id and times, and differ in MAC,
  // alias, address and online state.
  DeviceView down = up;
  down.mac = "02:00:00:00:00:02";
  down.alias = "Gate";
  down.ip = "10.0.0.2";
  down.online = false;
  s.devices = {up, down};
  s.rounds = 7;
  s.replies = 12;
  return s;
}

TEST(AgentExposition, MetricsEscapeDeviceTextsAndCarryNoTimestamps) {
  const std::string text = RenderMetrics(TwoDevices());
  EXPECT_NE(text.find("linkprobe_device_up{alias=\"Lobby \\\"A\\\"\\\\\\nnext\",interface=\"eth0\","
                      "ip=\"10.0.0.1\",mac=\"02:00:00:00:00:01\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("mac=\"02:00:00:00:00:02\"} 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("linkprobe_discovery_rounds_total 7\n"), std::string::npos) << text;
  EXPECT_NE(text.find("linkprobe_devices{state=\"offline\"} 1\n"), std::string::npos) << text;
  // Every sample line is "name{labels} value": no third field (a timestamp).
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // Label values may hold spaces, so counting starts after the last closing brace. A sample
    // without labels is counted whole: "linkprobe_discovery_rounds_total 7" has one space.
    const std::size_t brace = line.rfind('}');
    const std::string tail = line.substr(brace == std::string::npos ? 0 : brace + 1);
    EXPECT_EQ(std::count(tail.begin(), tail.end(), ' '), 1) << line;
  }
}

TEST(AgentExposition, ServiceDiscoveryListsOnlineDevicesWithTheAssumedPort) {
  const auto sd = nlohmann::json::parse(RenderServiceDiscovery(TwoDevices()));
  // The offline device is left out here, while RenderDevices below keeps both, in snapshot order.
  ASSERT_EQ(sd.size(), 1u) << sd;
  EXPECT_EQ(sd[0]["targets"], nlohmann::json::array({"10.0.0.1:80"}));
  EXPECT_EQ(sd[0]["labels"]["linkprobe_mac"], "02:00:00:00:00:01");
  EXPECT_EQ(sd[0]["labels"]["linkprobe_port_assumed"], "true");
  const auto devices = nlohmann::json::parse(RenderDevices(TwoDevices()));
  ASSERT_EQ(devices["devices"].size(), 2u);
  EXPECT_EQ(devices["devices"][1]["online"], false);
  // The quarter second of 1797550000.25 has to survive as .250; a double holds that fraction
  // exactly, so no rounding enters the comparison.
  EXPECT_EQ(devices["devices"][0]["first_seen"], "2026-12-17T23:26:40.250Z");
}

}  // namespace
}  // namespace linkprobe::agent
