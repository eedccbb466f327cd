// The dialog's controller against a recording view, with simulated bridges on the in-process
// transport: start-up order, the commands' steps, refusals and questions, the missing answer,
// the row looks, the full table and the stop. Every text the view is given goes through its
// lookup, which tags it, so a text that skipped the view's language would show.
#include "dialog/config_dlg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dialog/alias_check.h"
#include "dialog/controller_texts.h"
#include "dialog/dialog_template.h"
#include "dialog/dialog_texts.h"
#include "dialog/row_state.h"
#include "dialog/write_checks.h"
#include "protocol/address_text.h"
#include "protocol/default_config.h"
#include "protocol/key_text.h"
#include "sim/bridge.h"
#include "sim/simulator.h"
#include "testkit/bridge_transport.h"
#include "tests/net/net_test_util.h"

namespace linkprobe::dialog {
namespace {

using support::BridgeTransport;

// The view's language: every looked-up text comes back tagged.
std::string Tagged(const char* source) {
  return std::string("en:") + source;
}

// Records every call; answers questions from a script (no when it runs out).
class RecordingView final : public DialogView {
 public:
  // Keeps a reference, used only to note whether the transport was open at the time of a call. The
  // bridges must outlive the view.
  explicit RecordingView(BridgeTransport& bridges) : bridges_(bridges) {}

  std::string ControlText(int id) const override { return Get(texts, id); }
  void SetControlText(int id, const std::string& utf8_text) override { texts[id] = utf8_text; }
  Octets Address(int id) const override {
    const auto it = addresses.find(id);
    return it == addresses.end() ? Octets{} : it->second;
  }
  void SetAddress(int id, const Octets& octets) override { addresses[id] = octets; }
  void SetComboItems(int id, const std::vector<std::string>& items) override {
    combo_items[id] = items;
  }
  // A box that was never set reports -1, the same as one without a selection.
  int ComboSelection(int id) const override {
    const auto it = combo_selection.find(id);
    return it == combo_selection.end() ? -1 : it->second;
  }
  void SetComboSelection(int id, int index) override { combo_selection[id] = index; }
  void ShowControl(int id, bool shown) override {
    // Only hidden controls are stored, so a control the dialog never touched counts as shown.
    if (shown) {
      hidden.erase(id);
    } else {
      hidden.insert(id);
    }
  }
  void FocusControl(int id) override { focused = id; }
  void SetTitle(const std::string& utf8_text) override { title = utf8_text; }
  // Copies the text as it stands at this moment. The dialog must therefore set the control's text
  // before it announces the change, or the old text is recorded.
  void AnnounceChange(int id) override { announced.push_back(Get(texts, id)); }
  void SetListColumns(const std::vector<ListColumn>& list_columns) override {
    log.push_back("columns");
    columns = list_columns;
  }
  // rows, looks and tooltips run in parallel, one entry for each list row. They must grow and be
  // cleared together, or a row's look would belong to another device.
  void InsertRow(int row) override {
    rows.insert(rows.begin() + row, std::vector<std::string>(3));
    looks.insert(looks.begin() + row, RowLook{});
    tooltips.insert(tooltips.begin() + row, std::string());
  }
  void SetRowText(int row, int column, const std::string& utf8_text) override {
    // at() throws on a row or column that does not exist, so a wrong index fails the test instead
    // of writing outside the vectors.
    rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column)) = utf8_text;
  }
  void ClearRows() override {
    // The log entry carries the state of the transport, which lets the start-up test check the
    // order of clearing and opening.
    log.push_back(bridges_.transport().is_open() ? "clear while open" : "clear");
    rows.clear();
    looks.clear();
    tooltips.clear();
  }
  void SetRowState(int row, const RowLook& look, const std::string& tooltip) override {
    looks.at(static_cast<std::size_t>(row)) = look;
    tooltips.at(static_cast<std::size_t>(row)) = tooltip;
  }
  int FirstSelectedRow() const override { return selected; }
  void ShowMessageBox(const std::string& utf8_text) override { messages.push_back(utf8_text); }
  bool AskYesNo(const std::string& utf8_text, bool default_yes) override {
    questions.push_back(utf8_text);
    // The default is only recorded. It never serves as the answer, so a test without a script gets
    // "no" whatever default the dialog asked for.
    defaults.push_back(default_yes);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // No time passes in these tests. The timer is merely noted as running, and a test plays its
  // expiry by calling OnTimer itself.
  void StartTimer(int id, int period_ms) override {
    log.push_back(bridges_.transport().is_open() ? "timer while open" : "timer");
    timers[id] = period_ms;
  }
  // Erasing the entry makes "not running" and "never started" look the same, which is why the
  // tests ask for count(id) == 0.
  void StopTimer(int id) override { timers.erase(id); }
  void EndDialog(int result) override { ended = result; }
  std::string Text(const char* source) const override { return Tagged(source); }

  std::string Result() const { return Get(texts, IDC_RESULT); }

  std::map<int, std::string> texts;
  std::map<int, Octets> addresses;
  std::map<int, std::vector<std::string>> combo_items;
  std::map<int, int> combo_selection;
  std::set<int> hidden;
  std::optional<int> focused;
  std::string title;
  std::vector<std::string> announced;  // the result box's text at each announcement
  std::vector<ListColumn> columns;
  std::vector<std::vector<std::string>> rows;
  std::vector<RowLook> looks;
  std::vector<std::string> tooltips;
  int selected = -1;
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  std::vector<bool> defaults;
  std::deque<bool> answers;
  std::map<int, int> timers;  // running: id -> period
  std::optional<int> ended;
  std::vector<std::string> log;

 private:
  // Looks up without inserting, so that const methods can use it and reading an unset control
  // leaves no entry behind.
  static std::string Get(const std::map<int, std::string>& map, int id) {
    const auto it = map.find(id);
    return it == map.end() ? std::string() : it->second;
  }
  BridgeTransport& bridges_;
};

// Three bridges without a password; the first two answer with one IP address, and the third
// has an alias with an escape character in it.
std::vector<sim::BridgeSetup> Fleet() {
  std::vector<sim::BridgeSetup> fleet = sim::MakeFleet(sim::DefaultBridge(), 3);
  for (sim::BridgeSetup& bridge : fleet) bridge.password.clear();
  // Gives two bridges a common address, which the tinted rows and the question about an IP already
  // in use depend on.
  std::memcpy(fleet[1].config.device_ip, fleet[0].config.device_ip, 4);
  sim::SetConfigAlias(fleet[2].config, "door\x1b[2J");
  return fleet;
}

// Port 0 conventionally means "any free port", so the fixture does not depend on a particular
// local port being available.
net::EndpointConfig AnyConfig() {
  net::EndpointConfig config;
  config.local_port = 0;
  return config;
}

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest()
      : bridges_(Fleet()),
        view_(bridges_),
        dlg_(view_, sink_, AnyConfig(), &bridges_.transport()) {}
  // The key is global to the process. Resetting it before each test keeps one set by an earlier
  // test from carrying over.
  void SetUp() override { KeyText::Global().Update(""); }

  // A failed ASSERT in this helper returns from the helper alone; the calling test carries on with
  // whatever state it finds.
  void Init() {
    ASSERT_TRUE(dlg_.OnInitDialog());
    Discover();
    ASSERT_EQ(dlg_.core().table().device_count(), 3);
  }
  // One discovery round, its answers dispatched.
  void Discover() {
    // Plays one tick of the discovery timer by hand instead of waiting for its period.
    dlg_.OnTimer(TIMER_DISCOVERY);
    Pump();
  }
  // Every message the receiver thread posted, handled as the window thread does.
  void Pump() {
    // Waiting has to come before draining. Otherwise the queue could still be empty when the loop
    // looks, and the test would go on before the answers were handled.
    ASSERT_TRUE(bridges_.transport().WaitHandled(net::testing::kDeadline));
    while (const std::optional<net::Message> m = sink_.TryPop()) dlg_.OnPostedMessage(*m);
  }
  // Finds the row by MAC address, because a bridge's place in the fleet need not be its place in
  // the list.
  int RowOf(std::size_t bridge) { return dlg_.core().table().FindRow(bridges_.State(bridge).mac); }
  // Reads bridge `bridge` into the fields, as a double-click on its row does.
  void Read(std::size_t bridge) {
    // The selection stays on this bridge afterwards; a test that wants to write to another one has
    // to select it again.
    view_.selected = RowOf(bridge);
    dlg_.OnReadConfig();
    Pump();
    ASSERT_EQ(view_.Result(), Tagged(kTextOk));
  }
  // A listed device that no bridge answers for.
  int AddSilentRow() {
    // The reply goes straight into the table without passing the transport, so the device is
    // listed although no simulated bridge has its address. Commands sent to it stay unanswered.
    net::testing::Packet reply = net::testing::MakeDiscoveryReply(
        net::testing::kMacA, net::testing::kUnitA, {10, 0, 0, 99}, "ghost");
    return dlg_.core().table().UpdateDeviceTable(reply.data());
  }

  // The order of these members matters. The view refers to the bridges, and the dialog to the
  // view, the sink and the transport, so each must be built after what it uses. Destruction runs
  // in reverse and takes the dialog down first.
  BridgeTransport bridges_;
  net::QueueSink sink_;
  RecordingView view_;
  ConfigDlg dlg_;
};

TEST_F(ControllerTest, StartUpEmptiesTheListBeforeTheReceiverStartsThenSetsTheDefaults) {
  ASSERT_TRUE(dlg_.OnInitDialog());
  // A plain "clear" shows that the transport was still closed when the list was emptied, and
  // "timer while open" that it had been opened before discovery was scheduled.
  EXPECT_EQ(view_.log, (std::vector<std::string>{"columns", "clear", "timer while open"}));
  EXPECT_EQ(view_.timers, (std::map<int, int>{{TIMER_DISCOVERY, kDiscoveryPeriodMs}}));
  ASSERT_EQ(view_.columns.size(), 3u);
  EXPECT_EQ(view_.columns[0].title, Tagged(kColumnTitles[0]));
  EXPECT_TRUE(view_.messages.empty());
  // Compared as a whole set, so hiding any further control at start-up fails here as well.
  EXPECT_EQ(view_.hidden, std::set<int>{IDC_ERASE_FIRMWARE});
  EXPECT_EQ(view_.combo_items[IDC_WORK_MODE].size(), 4u);
  EXPECT_EQ(view_.combo_items[IDC_WORK_MODE][1], Tagged(kWorkModeNames[1]));
  EXPECT_EQ(view_.combo_selection[IDC_WORK_MODE], DEFAULT_WORK_MODE);
  EXPECT_EQ(view_.addresses[IDC_DEVICE_IP], DEFAULT_DEVICE_IP);
  EXPECT_EQ(view_.texts[IDC_SERVICE_PORT], std::to_string(DEFAULT_SERVICE_PORT));
  EXPECT_EQ(view_.texts[IDC_FILE_PATH], kDefaultPageFile);
  EXPECT_EQ(view_.texts[IDC_URI], kDefaultUri);
  EXPECT_GT(dlg_.file_size(), 0);  // no file here: the built-in default page
}

TEST(ControllerStartTest, AnOpenThatFailsIsToldInItsOwnWordsAndTheDialogRunsOn) {
  const struct {
    net::OpenStatus status;
    std::vector<std::string> messages;
  } cases[] = {
      {net::OpenStatus::kOpen, {}},
      {net::OpenStatus::kNoSocket, {Tagged(kSocketUnavailableText)}},
      {net::OpenStatus::kBindFailed,
       {WithArguments(Tagged(kPortUnavailableText),
                      {std::to_string(net::EndpointConfig{}.local_port)})}},
  };
  for (const auto& c : cases) {
    BridgeTransport bridges(Fleet());
    // Must be set before OnInitDialog, which is where the dialog opens the transport.
    bridges.transport().SetOpenStatus(c.status);
    net::QueueSink sink;
    RecordingView view(bridges);
    // Uses the default configuration instead of AnyConfig, because the message about a failed bind
    // names the local port.
    ConfigDlg dlg(view, sink, net::EndpointConfig{}, &bridges.transport());
    // A failed open does not end the start-up: the call still returns true, the discovery timer
    // runs and the dialog is not closed.
    EXPECT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(view.messages, c.messages) << static_cast<int>(c.status);
    EXPECT_EQ(view.timers.count(TIMER_DISCOVERY), 1u);
    EXPECT_FALSE(view.ended.has_value());
  }
}

TEST_F(ControllerTest, TheListFollowsTheTableWithDeviceTextsMadeHarmless) {
  Init();
  ASSERT_EQ(view_.rows.size(), 3u);
  for (std::size_t b = 0; b < 3; ++b) {
    const auto& row = view_.rows[static_cast<std::size_t>(RowOf(b))];
    EXPECT_EQ(row[net::COLUMN_MAC], FormatMac(bridges_.State(b).mac)) << b;
  }
  // The escape character is replaced by U+FFFD, and the rest stays as ordinary text. Left in
  // place, it would form the terminal sequence that clears the screen.
  EXPECT_EQ(view_.rows[static_cast<std::size_t>(RowOf(2))][net::COLUMN_ALIAS], "door\uFFFD[2J");
  dlg_.OnRefresh();
  EXPECT_TRUE(view_.rows.empty());
}

TEST_F(ControllerTest, RowsThatShareAnIpAreTintedAndNameTheOtherDevice) {
  Init();
  const std::string mac0 = FormatMac(bridges_.State(0).mac);
  const std::string mac1 = FormatMac(bridges_.State(1).mac);
  // Both devices that share an address are marked, and each tooltip names the other one's MAC
  // address, not its own.
  const struct {
    std::size_t bridge;
    bool tinted;
    std::string other_mac;  // named in the tooltip; empty: no tooltip
  } cases[] = {{0, true, mac1}, {1, true, mac0}, {2, false, ""}};
  for (const auto& c : cases) {
    const auto row = static_cast<std::size_t>(RowOf(c.bridge));
    EXPECT_EQ(view_.looks[row].tinted, c.tinted) << c.bridge;
    EXPECT_FALSE(view_.looks[row].grey) << c.bridge;
    if (c.other_mac.empty()) {
      EXPECT_EQ(view_.tooltips[row], "") << c.bridge;
    } else {
      // A tag at the very start shows that the tooltip's wording came from the view's lookup.
      EXPECT_EQ(view_.tooltips[row].rfind("en:", 0), 0u) << view_.tooltips[row];
      EXPECT_NE(view_.tooltips[row].find(c.other_mac), std::string::npos) << view_.tooltips[row];
    }
  }
}

TEST_F(ControllerTest, AFullTableSaysInTheCaptionHowManyAnswersItTurnedAway) {
  ASSERT_TRUE(dlg_.OnInitDialog());
  // Three bridges answer but only two fit, so the first round turns one answer away.
  dlg_.core().table().SetCapacity(2);
  Discover();
  ASSERT_EQ(dlg_.core().table().device_count(), 2);
  Discover();  // the tick after the turned-away answer says so
  // The tick writes the caption before the answers of its own round are handled, so it reports the
  // first round: 1 turned away with room for 2.
  EXPECT_EQ(view_.title, std::string(Template102().caption) + " - " +
                             WithArguments(Tagged(kTextTableFull), {"1", "2"}));
  // Refreshing also drops the notice, leaving the bare caption.
  dlg_.OnRefresh();
  EXPECT_EQ(view_.title, Template102().caption);
}

TEST_F(ControllerTest, AReadFillsTheFieldsAndAWriteOfThemAsksNothing) {
  Init();
  // Bridge 2 shares its address with no other, which keeps the question about a shared IP out of
  // this test.
  Read(2);
  // A copy taken before the write, so the checks below compare with what was read and not with a
  // state that has changed since.
  const sim::BridgeState before = bridges_.State(2);
  EXPECT_EQ(view_.addresses[IDC_DEVICE_IP],
            (Octets{before.config.device_ip[0], before.config.device_ip[1],
                    before.config.device_ip[2], before.config.device_ip[3]}));
  // The dialog remembers which device the fields came from. A write to that same device needs no
  // confirmation.
  EXPECT_EQ(dlg_.fields_read_from(), before.mac);
  view_.texts[IDC_ALIAS] = "renamed";
  dlg_.OnWriteConfig();
  Pump();
  EXPECT_TRUE(view_.questions.empty());
  EXPECT_EQ(view_.Result(), Tagged(kTextOk));
  EXPECT_EQ(bridges_.State(2).counters.config_writes, 1u);
  EXPECT_EQ(std::string(TextField(bridges_.State(2).config.alias, ALIAS_MAX_BYTES)), "renamed");
}

TEST_F(ControllerTest, WritingFieldsNotReadFromTheSelectedDeviceAsksFirstDefaultNo) {
  Init();
  // Bridges 0 and 1 answer with one IP, and the fields read from bridge 1 keep it: written to
  // bridge 0, a yes to the first question meets a second that names bridge 1.
  const std::string ip_held = WithArguments(
      Tagged(kTextIpHeldByListed), {view_.rows[static_cast<std::size_t>(RowOf(1))][net::COLUMN_IP],
                                    FormatMac(bridges_.State(1).mac)});
  const struct {
    const char* name;
    std::optional<std::size_t> read;  // the bridge read before, if any
    std::vector<bool> answers;
    std::size_t questions;  // how many were asked
    uint64_t writes;
  } cases[] = {
      {"never read, no", std::nullopt, {false}, 1, 0},
      {"read another, no", 1, {false}, 1, 0},
      {"read another, yes, then no to the shared IP", 1, {true, false}, 2, 0},
      {"read another, yes to both", 1, {true, true}, 2, 1},
  };
  // The bridge's counter runs on across the cases, so the expected number of writes is summed up
  // as well.
  uint64_t writes = 0;
  for (const auto& c : cases) {
    // The case without a read has to come first, since a read leaves the fields marked with its
    // device for all later cases.
    if (c.read) Read(*c.read);
    // Read leaves bridge 1 selected; the write is meant for bridge 0.
    view_.selected = RowOf(0);
    view_.questions.clear();
    view_.defaults.clear();
    view_.answers.assign(c.answers.begin(), c.answers.end());
    dlg_.OnWriteConfig();
    Pump();
    writes += c.writes;
    // Has to be an ASSERT, as the lines below index into the questions.
    ASSERT_EQ(view_.questions.size(), c.questions) << c.name;
    EXPECT_EQ(view_.questions[0], Tagged(kUnreadFieldsQuestion)) << c.name;
    if (c.questions > 1) {
      EXPECT_NE(view_.questions[1].find(ip_held), std::string::npos) << view_.questions[1];
    }
    // One "no" default is expected for each question asked, the second as well as the first.
    EXPECT_EQ(view_.defaults, std::vector<bool>(c.questions, false)) << c.name;
    EXPECT_EQ(bridges_.State(0).counters.config_writes, writes) << c.name;
  }
}

TEST_F(ControllerTest, APortOutsideItsRangeIsRefusedAndItsBoxFocused) {
  Init();
  Read(0);
  // Stored in a 16-bit field, 70000 would turn into 4464, so it has to be stopped before the
  // record is built.
  view_.texts[IDC_TARGET_PORT] = "70000";
  dlg_.OnWriteConfig();
  Pump();
  EXPECT_EQ(view_.messages, std::vector<std::string>{Tagged(kTargetPortRangeText)});
  EXPECT_EQ(view_.focused, IDC_TARGET_PORT);
  EXPECT_EQ(bridges_.State(0).counters.config_writes, 0u);
  // The refusal comes before anything is sent, so no wait for an answer may have begun.
  EXPECT_EQ(view_.timers.count(TIMER_NO_ANSWER), 0u);
}

TEST_F(ControllerTest, AnAliasTheDeviceCannotHoldWholeIsRefusedNotCut) {
  Init();
  Read(2);
  // The limit is 20 bytes in the device's code page, not 20 characters. The first alias has 21
  // bytes. The second has only 11 characters, but at two bytes each they need 22. The third is
  // short enough and is refused for its emoji, which that code page cannot express.
  // "twenty-bytes-exactly" just fits.
  const struct {
    const char* alias;
    const char* refusal;  // nullptr: written
  } cases[] = {
      {"twenty-one-bytes-long", kAliasTooLongText},
      {"\u95e8\u53e3\u95e8\u53e3\u95e8\u53e3\u95e8\u53e3\u95e8\u53e3\u95e8", kAliasTooLongText},
      {"door \U0001F600", kAliasUnrepresentableText},
      {"twenty-bytes-exactly", nullptr},
      {"\u95e8\u53e3 2", nullptr},
  };
  uint64_t writes = 0;
  for (const auto& c : cases) {
    view_.messages.clear();
    // Clears the focus left by the case before, which would otherwise satisfy the check for this
    // one.
    view_.focused.reset();
    view_.texts[IDC_ALIAS] = c.alias;
    // No answers are scripted, so a question at this point would be answered "no" and the expected
    // write would be missing.
    dlg_.OnWriteConfig();
    Pump();
    if (c.refusal != nullptr) {
      EXPECT_EQ(view_.messages, std::vector<std::string>{Tagged(c.refusal)}) << c.alias;
      EXPECT_EQ(view_.focused, IDC_ALIAS) << c.alias;
    } else {
      ++writes;
      EXPECT_TRUE(view_.messages.empty()) << c.alias;
      // The bridge holds the alias in its own code page, so it is converted back before it is
      // compared with the UTF-8 text.
      EXPECT_EQ(FromDeviceBytes(TextField(bridges_.State(2).config.alias, ALIAS_MAX_BYTES)),
                c.alias);
    }
    EXPECT_EQ(bridges_.State(2).counters.config_writes, writes) << c.alias;
  }
}

TEST_F(ControllerTest, AnEmptyNewPasswordAsksBeforeItRemovesThePassword) {
  Init();
  view_.selected = RowOf(0);
  ASSERT_TRUE(bridges_.State(0).password.empty());
  // A password first, so that removing it shows.
  view_.texts[IDC_NEW_PASSWORD] = view_.texts[IDC_NEW_PASSWORD_AGAIN] = "pw1";
  dlg_.OnSetPassword();
  Pump();
  ASSERT_EQ(bridges_.State(0).password, "pw1");
  EXPECT_TRUE(view_.questions.empty());
  // The bridge now has pw1, so the current password must be entered for the next change to be
  // accepted.
  view_.texts[IDC_PASSWORD] = "pw1";
  view_.texts[IDC_NEW_PASSWORD] = view_.texts[IDC_NEW_PASSWORD_AGAIN] = "";
  // "No" has to come first: once "yes" has removed the password, there would be nothing left to
  // show that a "no" keeps it.
  for (const bool answer : {false, true}) {
    view_.questions.clear();
    view_.answers = {answer};
    dlg_.OnSetPassword();
    Pump();
    EXPECT_EQ(view_.questions, std::vector<std::string>{Tagged(kEmptyPasswordQuestion)});
    EXPECT_EQ(view_.defaults.back(), false);
    EXPECT_EQ(bridges_.State(0).password, answer ? "" : "pw1") << answer;
  }
}

TEST_F(ControllerTest, ACommandWithoutAnAnswerSaysSoAfterTheWait) {
  Init();
  view_.selected = AddSilentRow();
  ASSERT_GE(view_.selected, 0);
  dlg_.OnRestartDevice();
  Pump();
  EXPECT_EQ(view_.timers[TIMER_NO_ANSWER], kAnswerWaitMs);
  // The result box is empty while the wait lasts, so no earlier result can be taken for this
  // command's.
  EXPECT_EQ(view_.Result(), "");
  dlg_.OnTimer(TIMER_NO_ANSWER);
  EXPECT_EQ(view_.Result(), Tagged(kTextNoAnswer));
  // The wait is for one expiry only: handling it stops the timer, which would otherwise fire again
  // every period.
  EXPECT_EQ(view_.timers.count(TIMER_NO_ANSWER), 0u);
}

TEST_F(ControllerTest, AnAnswerEndsTheWaitSoALateExpiryChangesNothing) {
  Init();
  view_.selected = RowOf(1);
  dlg_.OnRestartDevice();
  Pump();
  EXPECT_EQ(view_.Result(), Tagged(kTextOk));
  EXPECT_EQ(view_.timers.count(TIMER_NO_ANSWER), 0u);
  // The handler must check that a wait is still on. Acting on the tick alone would replace the
  // good result with "no answer".
  dlg_.OnTimer(TIMER_NO_ANSWER);  // already posted when the answer came
  EXPECT_EQ(view_.Result(), Tagged(kTextOk));
}

TEST_F(ControllerTest, TheLastAnswerToArriveDecidesTheResultAlsoWhenItRepeatsAnEarlierOne) {
  Init();
  // Answers that fail their check: a password write's acknowledgement (sealed under the new
  // password by design) and any other; each comes back to the same sender.
  const PasswordKey other = PasswordKeyFromText("other-key");
  const net::testing::Packet changed =
      net::testing::Sealed(net::testing::MakeReply(REPLY_WRITE_PAGE, PAGE_PASSWORD), other);
  const net::testing::Packet failed =
      net::testing::Sealed(net::testing::MakeReply(REPLY_READ_CONFIG, 0), other);
  const net::SourceAddress from{{192, 0, 2, 77}, DEVICE_PORT};
  // The same packet appears twice in a case on purpose. If a repeat were merged into its first
  // arrival, changed, failed, changed would wrongly end with the failure.
  const struct {
    std::vector<const net::testing::Packet*> arrivals;
    const char* result;
  } cases[] = {
      {{&changed, &failed, &changed}, kTextPasswordChanged},
      {{&failed, &changed, &failed}, kTextReceiveFailed},
      {{&changed, &failed}, kTextReceiveFailed},
  };
  for (const auto& c : cases) {
    for (const net::testing::Packet* packet : c.arrivals) {
      // All arrivals are delivered before Pump runs, so the dialog finds several results waiting
      // and has to get their order right.
      ASSERT_TRUE(bridges_.transport().Deliver(packet->data(), packet->size(), from));
    }
    Pump();
    EXPECT_EQ(view_.Result(), Tagged(c.result)) << c.arrivals.size();
  }
  // A verified answer between two that failed their check: the notices are handed over
  // first (the first of them posted first), the verified one after them, yet the last to
  // arrive still decides.
  ASSERT_TRUE(bridges_.transport().Deliver(failed.data(), failed.size(), from));
  view_.selected = RowOf(0);
  dlg_.OnRestartDevice();  // bridge 0 answers at once
  ASSERT_TRUE(bridges_.transport().Deliver(changed.data(), changed.size(), from));
  Pump();
  // The reboot shows that the command reached the bridge, so there really was a verified answer
  // between the two notices.
  EXPECT_EQ(bridges_.State(0).counters.reboots, 1u);
  EXPECT_EQ(view_.Result(), Tagged(kTextPasswordChanged));
}

TEST_F(ControllerTest, AnswersTheirLackAndTheEndOfAnUploadAreReadOutButNotEachPage) {
  Init();
  view_.announced.clear();
  Read(0);
  EXPECT_EQ(view_.announced, std::vector<std::string>{Tagged(kTextOk)});

  view_.selected = AddSilentRow();
  dlg_.OnRestartDevice();
  Pump();
  // Still only the entry from the read of bridge 0. Announcing the emptied box would have added a
  // second.
  EXPECT_EQ(view_.announced.size(), 1u);  // the box was emptied, and that is not read out
  dlg_.OnTimer(TIMER_NO_ANSWER);
  EXPECT_EQ(view_.announced, (std::vector<std::string>{Tagged(kTextOk), Tagged(kTextNoAnswer)}));

  view_.announced.clear();
  // The silent device is still selected, so no acknowledgement arrives to move the upload on and
  // the progress calls below are the only ones.
  dlg_.OnWriteFile();
  ASSERT_TRUE(dlg_.transfer_active());
  dlg_.OnFileProgress(0);  // a page's percentage
  EXPECT_NE(view_.Result(), "");
  // Progress changes the text of the box without being announced; reading out every page would
  // drown the outcome.
  EXPECT_TRUE(view_.announced.empty());
  dlg_.OnFileProgress(1);  // the upload failed
  EXPECT_EQ(view_.announced, std::vector<std::string>{Tagged(kTextTransferFailed)});
}

TEST_F(ControllerTest, EnterOnTheListReadsTheSelectedDevice) {
  Init();
  view_.selected = RowOf(2);
  dlg_.OnListEnter();
  Pump();
  EXPECT_EQ(view_.Result(), Tagged(kTextOk));
  EXPECT_EQ(bridges_.State(2).counters.config_reads, 1u);
  // The field holds the alias with its escape character, unlike the list, which shows U+FFFD in
  // its place. A write of the fields therefore does not alter the alias.
  EXPECT_EQ(view_.texts[IDC_ALIAS], "door\x1b[2J");
}

TEST_F(ControllerTest, CommandsWithoutASelectionAreRefused) {
  Init();
  view_.selected = -1;
  using Command = void (ConfigDlg::*)();
  // Member pointers allow one loop to run every command listed here through the same check.
  const std::vector<Command> commands = {&ConfigDlg::OnWriteConfig, &ConfigDlg::OnWriteUri,
                                         &ConfigDlg::OnSetPassword, &ConfigDlg::OnRestartDevice,
                                         &ConfigDlg::OnWriteFile};
  for (const Command command : commands) {
    view_.messages.clear();
    (dlg_.*command)();
    EXPECT_EQ(view_.messages, std::vector<std::string>{Tagged(kSelectDeviceText)});
  }
  // A refused command must not start the wait either, or "no answer" would later be reported for
  // something never sent.
  EXPECT_EQ(view_.timers.count(TIMER_NO_ANSWER), 0u);
  // Init caused that one request; anything beyond it would mean that a refused command had still
  // reached the network.
  EXPECT_EQ(bridges_.transport().Sent().size(), 1u);  // the discovery request alone
}

TEST_F(ControllerTest, LeavingDuringAnUploadAsksFirstDefaultNo) {
  Init();
  view_.selected = AddSilentRow();  // nobody acknowledges: the upload stays under way
  dlg_.OnWriteFile();
  ASSERT_TRUE(dlg_.transfer_active());
  view_.answers = {false};
  dlg_.OnCancel();
  // The question is asked while the upload goes on, and "no" has to leave everything as it was:
  // the dialog open and the transport running.
  EXPECT_EQ(view_.questions, std::vector<std::string>{Tagged(kExitDuringUploadQuestion)});
  EXPECT_EQ(view_.defaults, std::vector<bool>{false});
  EXPECT_FALSE(view_.ended.has_value());
  EXPECT_TRUE(bridges_.transport().is_open());
  view_.answers = {true};
  dlg_.OnCancel();
  EXPECT_EQ(view_.ended, kResultCancel);
  // After "yes" the endpoint is shut down too, not just the window closed.
  EXPECT_EQ(dlg_.core().endpoint().socket_handle(), net::SOCKET_ENDED);
}

TEST_F(ControllerTest, LeavingWithoutAnUploadAsksNothingAndStopsTheReceiverFirst) {
  Init();
  dlg_.OnCancel();
  EXPECT_TRUE(view_.questions.empty());
  EXPECT_EQ(view_.ended, kResultCancel);
  EXPECT_EQ(dlg_.core().endpoint().socket_handle(), net::SOCKET_ENDED);
  // Discovery stops together with the endpoint, so no later tick tries to send through a socket
  // that has ended.
  EXPECT_EQ(view_.timers.count(TIMER_DISCOVERY), 0u);
}

}  // namespace
}  // namespace linkprobe::dialog
