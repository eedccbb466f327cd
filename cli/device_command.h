// The shared start of every command that talks to devices: the device password into the
// key, the session made and opened on the chosen endpoints, and the devices named on the
// command line resolved by discovery. Each step reports its own failure and returns the
// exit code (kExitOk to go on).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/credentials.h"
#include "cli/report.h"
#include "cli/session.h"
#include "protocol/key_text.h"

namespace linkprobe::cli {

// The least wait before a request that may be repeated safely goes out again; the session's
// retransmission timer decides above it.
inline constexpr auto kResendEvery = std::chrono::milliseconds(200);

// A device named on the command line: by MAC, by IPv4 address, or else by alias.
struct Selector {
  std::string text;
  std::optional<MacAddress> mac;
  bool ip = false;
};
Selector ParseSelector(const std::string& text);
Selector MacSelector(const MacAddress& mac);

class DeviceCommand {
 public:
  explicit DeviceCommand(const GlobalOptions& options) : options_(options), out_(options.json) {}
  DeviceCommand(const DeviceCommand&) = delete;  // the session holds a reference to key_
  DeviceCommand& operator=(const DeviceCommand&) = delete;

  const GlobalOptions& options() const { return options_; }
  const Reporter& out() const { return out_; }
  KeyText& key() { return key_; }
  Session& session() { return *session_; }
  Clock::duration timeout() const;
  // Whether the session's device table turned discovery answers away.
  bool table_full() const { return session_ && session_->TableFull(); }

  // The device password (file, environment or prompt) into key(); with --credentials, the
  // credentials file instead, and the single password only when a device needs it.
  [[nodiscard]] int ReadPassword();
  // The password for the device with `mac` into key(): its credentials line, the "*" line,
  // else the single password. Without --credentials, key() keeps the single password.
  [[nodiscard]] int UseKeyFor(const MacAddress& mac);
  // The same password's key into `key`, leaving key() as it is: for requests to devices of
  // different passwords in flight at once.
  [[nodiscard]] int KeyFor(const MacAddress& mac, PasswordKey* key);
  // The endpoints chosen and the session made over them under key(), not yet open.
  [[nodiscard]] int MakeSession();
  [[nodiscard]] int OpenSession();
  // ReadPassword, MakeSession, OpenSession.
  [[nodiscard]] int Open();
  // Open, then `device` resolved to one listed device.
  [[nodiscard]] int OpenOne(const std::string& device, FoundDevice* found);

  // Discovers until every selector has its device (MAC at once; an alias or address after a
  // short wait for other devices that match too) or the time-out. `found[i]` stays empty for
  // a selector without an answer. Returns kExitUsage for an ambiguous selector. With
  // `whole_segment` it listens on until no further device has answered for a short while
  // as well, so that session().Devices() lists the segment.
  [[nodiscard]] int Resolve(const std::vector<Selector>& selectors,
                            std::vector<std::optional<FoundDevice>>* found,
                            bool whole_segment = false);
  // Resolve for one selector; no answer is a failure (kExitNoAnswer). The device's password
  // is in key() on success.
  [[nodiscard]] int ResolveOne(const std::string& text, FoundDevice* device,
                               bool whole_segment = false);

  // A read of the configuration record, repeated while unanswered.
  RequestResult ReadConfig(const FoundDevice& d);

 private:
  const GlobalOptions& options_;
  const Reporter out_;
  KeyText key_;  // before session_: its cores hold a reference to it
  std::unique_ptr<Session> session_;
  std::optional<Credentials> credentials_;
  std::optional<std::string> fallback_;  // the single password's device bytes, once read
};

}  // namespace linkprobe::cli
