// The network dialog's rules: start-up order, the discovery tick, posted-message dispatch, reply
// and progress handling, the device commands, the row looks and the stop handshake.
#include "dialog/net_config_dlg.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "dialog/controller_texts.h"
#include "dialog/dialog_template.h"
#include "dialog/dialog_texts.h"
#include "dialog/display_text.h"
#include "dialog/row_state.h"
#include "dialog/startup.h"
#include "dialog/write_checks.h"

namespace linkprobe::dialog {

namespace {

// The device list's column widths in pixels (alias, IP, MAC).
constexpr int kColumnWidths[] = {200, 100, 120};
static_assert(std::size(kColumnWidths) == std::size(kColumnTitles));

// The local wall-clock time of a moment of the steady clock, as "HH:MM:SS".
std::string ClockText(net::Presence::Clock::time_point moment) {
  const auto ago = net::Presence::Clock::now() - moment;
  const std::time_t when = std::chrono::system_clock::to_time_t(
      std::chrono::system_clock::now() -
      std::chrono::duration_cast<std::chrono::system_clock::duration>(ago));
  std::tm local{};
#ifdef _WIN32
  if (::localtime_s(&local, &when) != 0) return "?";
#else
  if (::localtime_r(&when, &local) == nullptr) return "?";
#endif
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace

NET_CONFIG_DLG::NET_CONFIG_DLG(DialogView& view, net::MessageSink& sink, net::EndpointConfig config,
                               net::DatagramTransport* transport)
    : view_(view),
      core_(std::move(config), sink, KeyText::Global(), transport),
      engine_(core_, sink, page_image_, clock_, repeat_policy_) {
  core_.table().SetObserver(this);
  core_.endpoint().SetTransferHooks(&engine_);
}

NET_CONFIG_DLG::~NET_CONFIG_DLG() {
  // The receiver thread must be gone before the view and the sink are.
  core_.Close();
  core_.table().SetObserver(nullptr);
}

bool NET_CONFIG_DLG::OnInitDialog() {
  std::vector<ListColumn> columns;
  for (std::size_t i = 0; i < std::size(kColumnTitles); ++i) {
    columns.push_back({view_.Text(kColumnTitles[i]), kColumnWidths[i]});
  }
  view_.SetListColumns(columns);
  // The table and the list are emptied before the receiver thread starts. The dialog runs on
  // without a socket (it lists nothing), but the operator is told why.
  const net::OpenStatus status = OpenCore(core_);
  const std::string failure = OpenFailureText(
      status, core_.endpoint().config(), [this](const char* source) { return view_.Text(source); });
  if (!failure.empty()) view_.ShowMessageBox(failure);
  view_.StartTimer(TIMER_DISCOVERY, kDiscoveryPeriodMs);
  return true;
}

void NET_CONFIG_DLG::OnCancel() {
  if (closing_) return;
  // Leaving now would leave a half-written page in the device's flash.
  if (engine_.TransferActive() && !view_.AskYesNo(view_.Text(kExitDuringUploadQuestion), false)) {
    return;
  }
  EndNow();
}

void NET_CONFIG_DLG::EndNow() {
  if (closing_) return;
  closing_ = true;
  view_.StopTimer(TIMER_DISCOVERY);
  StopAwaiting();
  core_.Close();
  view_.EndDialog(kResultCancel);
}

void NET_CONFIG_DLG::OnOK() {
  view_.EndDialog(kResultOk);
}

void NET_CONFIG_DLG::OnTimer(int timer_id) {
  if (timer_id == TIMER_NO_ANSWER) {
    const bool awaiting = awaiting_answer_;
    StopAwaiting();
    if (awaiting) ShowResult(view_.Text(kTextNoAnswer));
    return;
  }
  if (timer_id == TIMER_DISCOVERY) {
    // A new round: the devices that did not answer the last one miss it.
    presence_.RoundStarted();
    ShowPresence();
    ShowTableFull();
  }
  core_.OnTimer(timer_id);
}

void NET_CONFIG_DLG::OnPostedMessage(const net::Message& m) {
  switch (m.message) {
    case net::WM_NET_REPLY:
      OnNetReply();
      break;
    case net::WM_FILE_PROGRESS:
      OnFileProgress(m.lparam);
      break;
    case net::WM_REPLY_UNVERIFIED:
      OnReplyUnverified(m.wparam, m.lparam);
      break;
    default:
      break;
  }
}

void NET_CONFIG_DLG::OnNetReply() {
  core_.OnNetReply(*this);
}

void NET_CONFIG_DLG::OnReplyUnverified(uint64_t wparam, int64_t lparam) {
  core_.OnReplyUnverified(wparam, lparam, *this);
}

void NET_CONFIG_DLG::OnReplyEvent(const net::ReplyEvent& event) {
  StopAwaiting();
  if (event.config && event.reply != nullptr) {
    ApplyConfigReply(event.reply);
    // The fields now hold what this device said, when it is the one selected.
    const int row = SelectedDevice();
    if (row >= 0 && PacketMac(event.reply) == core_.table().row(row).device_mac) {
      fields_read_from_ = PacketMac(event.reply);
    }
  }
  // Slots and notices are walked on messages of their own: an answer handed over after a
  // later one does not take the result box back from it.
  if (event.arrival != 0) {
    if (event.arrival < result_arrival_) return;
    result_arrival_ = event.arrival;
  }
  ShowResult(view_.Text(ResultText(event.outcome)));
}

void NET_CONFIG_DLG::OnFileProgress(int64_t lparam) {
  const transfer::TransferProgress progress = transfer::ProgressOf(lparam, page_image_);
  const std::string text =
      ProgressText(progress, [this](const char* source) { return view_.Text(source); });
  // Each page's percentage is shown; only the end of the upload is read out, as a screen
  // reader reading every page would drown everything else.
  if (progress.kind == transfer::ProgressKind::kPageAccepted) {
    SetResultText(text);
  } else {
    ShowResult(text);
  }
}

void NET_CONFIG_DLG::OnRefresh() {
  // The list starts anew, and so does what is known of who answers.
  presence_.Clear();
  core_.OnRefresh();
  ShowTableFull();
}

void NET_CONFIG_DLG::OnReadConfig() {
  if (commands_.ReadConfig()) AwaitAnswer();
}

void NET_CONFIG_DLG::OnWriteConfig() {
  if (commands_.WriteConfig()) AwaitAnswer();
}

void NET_CONFIG_DLG::OnSetPassword() {
  if (commands_.SetPassword()) AwaitAnswer();
}

void NET_CONFIG_DLG::OnRestartDevice() {
  if (commands_.RestartDevice()) AwaitAnswer();
}

void NET_CONFIG_DLG::OnWriteFile() {
  // The transfer reports its own end (WM_FILE_PROGRESS), answer or none.
  StopAwaiting();
  commands_.WriteFile();
}

void NET_CONFIG_DLG::UpdateKeyText() {
  commands_.UpdateKeyText();
}

void NET_CONFIG_DLG::SendAndAwait(int row, uint8_t* packet) {
  core_.SendToDevice(row, packet);
  AwaitAnswer();
}

void NET_CONFIG_DLG::AwaitAnswer() {
  awaiting_answer_ = true;
  view_.StartTimer(TIMER_NO_ANSWER, kAnswerWaitMs);  // restarts a running one
}

void NET_CONFIG_DLG::StopAwaiting() {
  if (!awaiting_answer_) return;
  awaiting_answer_ = false;
  view_.StopTimer(TIMER_NO_ANSWER);
}

void NET_CONFIG_DLG::SetResultText(const std::string& utf8_text) {
  view_.SetControlText(IDC_RESULT, utf8_text);
}

void NET_CONFIG_DLG::ShowResult(const std::string& utf8_text) {
  SetResultText(utf8_text);
  view_.AnnounceChange(IDC_RESULT);
}

bool NET_CONFIG_DLG::ConfirmConfigWrite(int row) {
  if (fields_read_from_ && *fields_read_from_ == core_.table().row(row).device_mac) return true;
  return view_.AskYesNo(view_.Text(kUnreadFieldsQuestion), false);
}

bool NET_CONFIG_DLG::ConfirmRecordWrite(int row, const DeviceConfig& record) {
  const TextLookup lookup = [this](const char* source) { return view_.Text(source); };
  const std::vector<std::string> problems =
      WriteProblems(record, core_.table().row(row).device_mac, core_.table(), lookup);
  if (problems.empty()) return true;
  return view_.AskYesNo(WriteAnywayQuestion(problems, lookup), false);
}

bool NET_CONFIG_DLG::ConfirmPasswordRemoval() {
  return view_.AskYesNo(view_.Text(kEmptyPasswordQuestion), false);
}

void NET_CONFIG_DLG::ApplyConfigReply(const uint8_t* /*reply*/) {}

int32_t NET_CONFIG_DLG::CollectConfig(DeviceConfig& /*record*/) {
  return -1;
}

int32_t NET_CONFIG_DLG::PrepareFileImage(uint32_t* /*position*/) {
  return 0;
}

void NET_CONFIG_DLG::RowAdded(int row) {
  view_.InsertRow(row);
}

void NET_CONFIG_DLG::ColumnChanged(int row, int column, const std::string& utf8_text) {
  view_.SetRowText(row, column, DisplayText(utf8_text));
}

void NET_CONFIG_DLG::AllRemoved() {
  view_.ClearRows();
}

void NET_CONFIG_DLG::RowHeard(int row) {
  if (presence_.Heard(core_.table().row(row), net::Presence::Clock::now())) ShowPresence();
}

void NET_CONFIG_DLG::ShowPresence() {
  const auto lookup = [this](const char* source) { return view_.Text(source); };
  for (int row = 0; row < core_.table().device_count(); ++row) {
    const RowState state = RowStateOf(core_.table(), presence_, row);
    const std::string last_seen = state.last_seen ? ClockText(*state.last_seen) : std::string();
    view_.SetRowState(row, RowLook{state.shared_ip(), state.silent()},
                      RowTooltip(state, core_.table().row(row).ip_text, last_seen, lookup));
  }
}

void NET_CONFIG_DLG::ShowTableFull() {
  const uint64_t turned_away = core_.table().turned_away();
  if (turned_away == turned_away_shown_) return;
  turned_away_shown_ = turned_away;
  std::string title = Template102().caption;
  if (turned_away > 0) {
    title += " - " +
             WithArguments(view_.Text(kTextTableFull),
                           {std::to_string(turned_away), std::to_string(core_.table().capacity())});
  }
  view_.SetTitle(title);
}

}  // namespace linkprobe::dialog
