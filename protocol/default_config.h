// The configuration values the dialog shows before any device has been read, and that the
// simulator's default bridge starts from: one set, so the two never drift apart.
#pragma once

#include <cstring>
#include <string_view>

#include "protocol/codepage.h"
#include "protocol/packet.h"

namespace linkprobe {

inline constexpr std::string_view DEFAULT_ALIAS = "ORVANTE-RELAY";  // ASCII: same in any code page
inline constexpr uint8_t DEFAULT_WORK_MODE = WORK_MODE_TCP_CLIENT;
inline constexpr Ipv4Address DEFAULT_DEVICE_IP = {192, 168, 1, 10};
inline constexpr Ipv4Address DEFAULT_SUBNET_MASK = {255, 255, 255, 0};
inline constexpr Ipv4Address DEFAULT_GATEWAY = {192, 168, 1, 1};
inline constexpr uint16_t DEFAULT_SERVICE_PORT = 80;
inline constexpr Ipv4Address DEFAULT_TARGET_IP = {192, 168, 1, 5};
inline constexpr uint16_t DEFAULT_TARGET_PORT = 1001;

// The record holding the values above.
inline DeviceConfig DefaultDeviceConfig() {
  DeviceConfig config{};
  StoreTextField(config.alias, sizeof config.alias, DEFAULT_ALIAS);
  config.work_mode = DEFAULT_WORK_MODE;
  std::memcpy(config.device_ip, DEFAULT_DEVICE_IP.data(), 4);
  std::memcpy(config.subnet_mask, DEFAULT_SUBNET_MASK.data(), 4);
  std::memcpy(config.gateway, DEFAULT_GATEWAY.data(), 4);
  StoreLe16(config.service_port, DEFAULT_SERVICE_PORT);
  std::memcpy(config.target_ip, DEFAULT_TARGET_IP.data(), 4);
  StoreLe16(config.target_port, DEFAULT_TARGET_PORT);
  return config;
}

}  // namespace linkprobe
