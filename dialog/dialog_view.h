// What the dialog's controller asks of a toolkit: controls by id, the device list's rows, message
// boxes and questions, the timers and the end of the dialog. A view builds the window from the
// template table, routes its events into the controller and carries out these calls; it decides
// nothing. Every call comes on the window thread.
#pragma once

#include <string>
#include <vector>

#include "dialog/config_mapping.h"

namespace linkprobe::dialog {

// How a row of the device list looks beyond its texts (see row_state.h).
struct RowLook {
  bool tinted = false;  // another listed device answers with the same IP address
  bool grey = false;    // the device stopped answering
};

struct ListColumn {
  std::string title;
  int width;  // pixels
};

class DialogView {
 public:
  virtual ~DialogView() = default;

  // Edit controls, combo boxes (their edit field) and the result box, as UTF-8.
  virtual std::string ControlText(int id) const = 0;
  virtual void SetControlText(int id, const std::string& utf8_text) = 0;
  // IP address controls.
  virtual Octets Address(int id) const = 0;
  virtual void SetAddress(int id, const Octets& octets) = 0;
  // A drop-down combo box: its items, and the selected item (-1 when none is, also when text
  // typed over the edit field no longer reads as the selected item). Selecting -1 empties it.
  virtual void SetComboItems(int id, const std::vector<std::string>& utf8_items) = 0;
  virtual int ComboSelection(int id) const = 0;
  virtual void SetComboSelection(int id, int index) = 0;
  virtual void ShowControl(int id, bool shown) = 0;
  // Gives control `id` the focus with its whole text selected.
  virtual void FocusControl(int id) = 0;
  // The window caption.
  virtual void SetTitle(const std::string& utf8_text) = 0;
  // Tells assistive technology that control `id` has new text to be read out where the focus
  // is, without moving it (as a polite live region is read).
  virtual void AnnounceChange(int id) = 0;

  // The device list.
  virtual void SetListColumns(const std::vector<ListColumn>& columns) = 0;
  virtual void InsertRow(int row) = 0;
  virtual void SetRowText(int row, int column, const std::string& utf8_text) = 0;
  virtual void ClearRows() = 0;
  // The looks and tooltip of a row; `tooltip` empty: the row's own texts.
  virtual void SetRowState(int row, const RowLook& look, const std::string& tooltip) = 0;
  // The lowest selected row, or -1.
  virtual int FirstSelectedRow() const = 0;

  // A modal box with an OK button; and a yes/no question, true for yes. `default_yes` chooses
  // the button that Enter presses.
  virtual void ShowMessageBox(const std::string& utf8_text) = 0;
  virtual bool AskYesNo(const std::string& utf8_text, bool default_yes) = 0;

  // Periodic timers: each expiry reaches the controller's OnTimer(id) on the window thread.
  virtual void StartTimer(int id, int period_ms) = 0;
  virtual void StopTimer(int id) = 0;
  // Ends the modal run with `result`: kResultOk (1) or kResultCancel (2), as the platform's ids.
  virtual void EndDialog(int result) = 0;

  // A marked text (dialog_texts.h) in the view's language.
  virtual std::string Text(const char* source) const = 0;
};

}  // namespace linkprobe::dialog
