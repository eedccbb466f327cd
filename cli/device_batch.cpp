// Selection and summary of the device commands that run on several devices.
#include "cli/device_batch.h"

#include <algorithm>

#include "protocol/address_text.h"

namespace linkprobe::cli {

int CheckBatchArguments(const std::string& name, const std::vector<std::string>& devices,
                        bool all) {
  if (all && !devices.empty()) return UsageError(name + ": --all or devices, not both");
  if (!all && devices.empty()) return UsageError(name + ": a device or --all is required");
  return kExitOk;
}

int SelectBatch(DeviceCommand& command, const std::vector<std::string>& devices, bool all,
                std::vector<BatchItem>* items) {
  const Reporter& out = command.out();
  std::vector<BatchItem> list;
  if (all) {
    command.session().Discover(Clock::now() + command.timeout(), [] { return false; });
    if (command.table_full()) out.Note(TableFullText(command.options().max_devices));
    for (const FoundDevice& d : command.session().Devices()) {
      BatchItem item;
      item.text = FormatMac(d.entry.device_mac);
      item.device = d;
      list.push_back(std::move(item));
    }
    std::stable_sort(list.begin(), list.end(), [](const BatchItem& a, const BatchItem& b) {
      return a.device->entry.device_mac < b.device->entry.device_mac;
    });
    if (list.empty()) {
      return out.Fail(kExitNoAnswer, "no device answered within " + Seconds(command.options()));
    }
  } else {
    std::vector<Selector> selectors;
    for (const auto& t : devices) selectors.push_back(ParseSelector(t));
    std::vector<std::optional<FoundDevice>> found;
    if (const int code = command.Resolve(selectors, &found); code != kExitOk) return code;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      BatchItem item;
      item.text = devices[i];
      item.device = found[i];
      if (!found[i]) {
        item.code = kExitNoAnswer;
        item.result = "no answer";
        item.error = "no device \"" + devices[i] + "\" answered the discovery within " +
                     Seconds(command.options()) +
                     MissingFromFullTable(command.table_full(), command.options().max_devices);
      }
      list.push_back(std::move(item));
    }
  }
  items->clear();
  for (BatchItem& e : list) {
    const auto same = std::find_if(items->begin(), items->end(), [&](const BatchItem& o) {
      return e.device && o.device && o.device->entry.device_mac == e.device->entry.device_mac;
    });
    if (same != items->end()) {
      out.Note("\"" + e.text + "\" names the same device as \"" + same->text +
               "\"; it is taken once");
      continue;
    }
    items->push_back(std::move(e));
  }
  return kExitOk;
}

std::vector<FoundDevice> FoundOf(const std::vector<BatchItem>& items) {
  std::vector<FoundDevice> out;
  for (const BatchItem& item : items) {
    if (item.device) out.push_back(*item.device);
  }
  return out;
}

void FailItem(BatchItem& item, Outcome outcome, const std::string& what,
              const GlobalOptions& options) {
  const std::string who = item.device ? FormatMac(item.device->entry.device_mac) + ": " : "";
  Failure f = FailureOf(outcome, who, what, options);
  item.code = f.code;
  item.result = std::move(f.result);
  item.error = f.message.Joined();
}

int BatchSummary(DeviceCommand& command, const std::vector<BatchItem>& items,
                 const std::string& verb) {
  const Reporter& out = command.out();
  bool any_failed = false, any_silent = false;
  std::size_t done = 0;
  std::vector<std::vector<std::string>> rows = {{"DEVICE", "MAC", "ALIAS", "RESULT"}};
  json results = json::array();
  for (const BatchItem& e : items) {
    any_failed = any_failed || e.code == kExitFailed || e.code == kExitUsage;
    any_silent = any_silent || e.code == kExitNoAnswer;
    done += e.code == kExitOk ? 1 : 0;
    if (e.code != kExitOk) out.Note(e.error);
    rows.push_back({e.text, e.device ? FormatMac(e.device->entry.device_mac) : "-",
                    e.device ? Alias(e.device->entry) : "-", e.result});
    json r = e.extra;
    r["device"] = e.text;
    r["result"] = e.result;
    if (e.device) r["found"] = DeviceJson(*e.device);
    if (e.code != kExitOk) r["error"] = e.error;
    results.push_back(std::move(r));
  }
  const int code = any_failed ? kExitFailed : any_silent ? kExitNoAnswer : kExitOk;
  out.Note(std::to_string(done) + " of " + std::to_string(items.size()) + " devices " + verb);
  if (out.as_json()) {
    json doc{{"ok", code == kExitOk}};
    if (code != kExitOk) doc["exit"] = code;
    if (command.table_full()) doc["table_full"] = true;
    doc["results"] = std::move(results);
    out.Print(doc);
  } else {
    PrintTable(rows);
  }
  return code;
}

}  // namespace linkprobe::cli
