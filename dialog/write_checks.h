// The checks the dialog runs on the one configuration record it is about to write, against
// the devices in its list: the command line's address checks (net/address_checks.h) and an
// address another listed device already answers with. The problems are texts in the dialog's
// language; the dialog asks before it writes past any of them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "dialog/dialog_texts.h"
#include "dialog/translatable.h"
#include "net/address_checks.h"
#include "net/device_table.h"
#include "protocol/packet.h"

namespace linkprobe::dialog {

// One line per problem; %1, %2 and %3 are addresses, subnets ("192.168.1.0/24") and MAC
// addresses as each text says.
inline constexpr const char* kTextTargetNotUnicast =
    QT_TRANSLATE_NOOP("linkprobe", "目标IP %1 是%2");
inline constexpr const char* kTextIpNotUnicast = QT_TRANSLATE_NOOP("linkprobe", "设备IP %1 是%2");
inline constexpr const char* kTextMaskEmpty =
    QT_TRANSLATE_NOOP("linkprobe", "子网掩码 0.0.0.0 不划分子网：所有地址都会被当作本网段地址");
inline constexpr const char* kTextMaskNotContiguous =
    QT_TRANSLATE_NOOP("linkprobe", "子网掩码 %1 不连续");
inline constexpr const char* kTextIpIsNetwork =
    QT_TRANSLATE_NOOP("linkprobe", "设备IP %1 是子网 %2 的网络地址");
inline constexpr const char* kTextIpIsBroadcast =
    QT_TRANSLATE_NOOP("linkprobe", "设备IP %1 是子网 %2 的广播地址");
inline constexpr const char* kTextGatewayIsIp =
    QT_TRANSLATE_NOOP("linkprobe", "网关 %1 与设备IP相同");
inline constexpr const char* kTextGatewayOutsideSubnet =
    QT_TRANSLATE_NOOP("linkprobe", "网关 %1 不在设备IP %2 所在的子网 %3 中");
inline constexpr const char* kTextGatewayIsBroadcast =
    QT_TRANSLATE_NOOP("linkprobe", "网关 %1 是子网 %2 的广播地址");
inline constexpr const char* kTextIpHeldByListed =
    QT_TRANSLATE_NOOP("linkprobe", "设备IP %1 已被列表中的其他设备使用：%2");
// What an address that is no host's is (the %2 of the first two texts).
inline constexpr const char* kTextUnspecifiedAddress = QT_TRANSLATE_NOOP("linkprobe", "全零地址");
inline constexpr const char* kTextLimitedBroadcastAddress =
    QT_TRANSLATE_NOOP("linkprobe", "受限广播地址");
inline constexpr const char* kTextMulticastAddress = QT_TRANSLATE_NOOP("linkprobe", "组播地址");
inline constexpr const char* kTextLoopbackAddress = QT_TRANSLATE_NOOP("linkprobe", "回环地址");
// The question before a write past the problems; %1 is the problems, one per line.
inline constexpr const char* kTextWriteAnyway =
    QT_TRANSLATE_NOOP("linkprobe", "要写入的配置有以下问题：\n%1\n仍然写入吗？");

// The devices of the table's rows in use, with the addresses they announced (a row whose
// address text does not read as an address is left out).
std::vector<net::ListedDevice> ListedDevices(const net::DeviceTable& table);

// The problems of writing `record` to the device `mac`, in the order the command line reports
// them: the target IP, the device IP, the mask, the device IP against its subnet, the gateway,
// then the device IP when other listed devices answer with it (`mac`'s own rows do not count).
// Each text is looked up with `lookup` and filled in; none when the record may be written.
std::vector<std::string> WriteProblems(const DeviceConfig& record, const MacAddress& mac,
                                       std::span<const net::ListedDevice> listed,
                                       TextLookup lookup);
// The same against the devices of `table`.
std::vector<std::string> WriteProblems(const DeviceConfig& record, const MacAddress& mac,
                                       const net::DeviceTable& table, TextLookup lookup);

// The question a message box asks before writing past `problems` (not empty).
std::string WriteAnywayQuestion(const std::vector<std::string>& problems, TextLookup lookup);

}  // namespace linkprobe::dialog
