// Golden datagrams: every request builder's bytes against bytes written out by hand, and the
// limits each builder enforces.
#include "protocol/requests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

namespace linkprobe {
namespace {

// A 288-byte request, zero except for the hex runs given at their offsets.
RequestBytes Golden(std::initializer_list<std::pair<std::size_t, std::string_view>> runs) {
  // Starting from zeros means a builder that writes a stray byte outside the listed runs fails the
  // comparison.
  RequestBytes p{};
  for (const auto& [offset, hex] : runs) {
    // Two hex digits make one byte, so digit i lands at offset + i / 2: the run {22, "0400"} sets
    // byte 22 to 4 and byte 23 to 0.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      p.at(offset + i / 2) =
          static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
  }
  return p;
}

std::string Hex(const RequestBytes& p) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    // A row holds 32 bytes, so the first row is the header and the payload starts on the second,
    // which makes a mismatch easy to place.
    if (i % 32 == 0) out += '\n';
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

DeviceConfig SampleRecord() {
  DeviceConfig r{};
  // The length of 8 copies the embedded NUL and "junk" too; the golden bytes list only 4c4142 at
  // offset 32, so a builder that copied the whole alias field would fail.
  std::memcpy(r.alias, "LAB\0junk", 8);  // bytes after the NUL do not go out
  r.work_mode = WORK_MODE_TCP_CLIENT;
  const uint8_t ip[] = {192, 168, 1, 10}, mask[] = {255, 255, 255, 0}, gw[] = {192, 168, 1, 1},
                target[] = {192, 168, 1, 5};
  std::memcpy(r.device_ip, ip, 4);
  std::memcpy(r.subnet_mask, mask, 4);
  std::memcpy(r.gateway, gw, 4);
  std::memcpy(r.target_ip, target, 4);
  StoreLe16(r.service_port, 80);
  StoreLe16(r.target_port, 1001);
  return r;
}

TEST(RequestGoldenTest, EachBuilderAgainstHandWrittenBytes) {
  uint8_t page[PAGE_SIZE];
  // Each byte equals its own index, so a shifted or reordered page shows up in the comparison.
  for (std::size_t i = 0; i < PAGE_SIZE; ++i) page[i] = static_cast<uint8_t>(i);
  std::string page_hex;
  for (std::size_t i = 0; i < PAGE_SIZE; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(i));
    page_hex += two;
  }
  // The run at offset 22 is the command, then the argument, low byte first: "05001f00" is command
  // 5 with argument 31. Offset 53 is 32 + 21, the work mode within the record. Text is expected in
  // the device's double-byte code page, not UTF-8: the two Chinese characters of the URI become
  // b6c1 and bfa8, while ASCII stays as it is.
  const struct {
    const char* name;
    RequestBytes built;
    RequestBytes golden;
  } cases[] = {
      {"discover", DiscoverRequest(), Golden({{22, "0400"}})},
      {"read configuration", ReadConfigRequest(), Golden({{22, "02001100"}})},
      {"write configuration", WriteConfigRequest(SampleRecord()),
       Golden({{22, "01000000"},
               {32, "4c4142"},
               {53,
                "01"
                "c0a8010a"
                "ffffff00"
                "c0a80101"
                "5000"
                "c0a80105"
                "e903"}})},
      {"write URI", WriteUriRequest("/api/读卡", TextRule::kRefuse).packet,
       Golden({{22, "05001200"},
               {32,
                "2f6170692f"
                "b6c1bfa8"}})},
      {"set password", SetPasswordRequest("新口令1", TextRule::kRefuse).packet,
       Golden({{22, "05001000"}, {32, "d0c2bfdac1ee31"}})},
      {"restart", RestartRequest(), Golden({{22, "0300"}})},
      {"write page 31", WritePageRequest(PAGE_DIRECTORY, page),
       Golden({{22, "05001f00"}, {32, page_hex}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(c.golden), Hex(c.built)) << c.name;
  }
}

TEST(RequestLimitsTest, UriRefusedOrCut) {
  const std::string long_uri(300, 'a');
  EXPECT_EQ(RequestError::kTooLong, WriteUriRequest(long_uri, TextRule::kRefuse).error);
  const BuiltRequest cut = WriteUriRequest(long_uri, TextRule::kCut);
  // Stops the test here on failure, since the packet is read next.
  ASSERT_TRUE(cut.ok());
  const uint8_t* payload = PacketPayload(cut.packet.data());
  EXPECT_EQ(std::string(255, 'a'), std::string(reinterpret_cast<const char*>(payload), 255));
  EXPECT_EQ(0, payload[255]) << "the 256th byte stays NUL";

  // The longest URI accepted without cutting, one byte below the payload size.
  EXPECT_TRUE(WriteUriRequest(std::string(255, 'a'), TextRule::kRefuse).ok());
  EXPECT_EQ(RequestError::kNotRepresentable,
            WriteUriRequest("/\xF0\x9F\x98\x80", TextRule::kRefuse).error);
  // The same four-byte UTF-8 character that kRefuse rejects becomes a single '?' under kCut.
  const BuiltRequest lenient = WriteUriRequest("/\xF0\x9F\x98\x80", TextRule::kCut);
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ("/?", std::string(reinterpret_cast<const char*>(PacketPayload(lenient.packet.data()))));
}

TEST(RequestLimitsTest, PasswordLengthAndCodePage) {
  // kCut never shortens a password: 16 bytes are too long under either rule, and the rule only
  // decides whether an unrepresentable character is refused or replaced. Length is counted in
  // converted bytes, so eight Chinese characters make 16 and are refused.
  const struct {
    const char* name;
    std::string utf8;
    TextRule rule;
    RequestError error;
  } cases[] = {
      {"15 bytes", std::string(15, 'p'), TextRule::kRefuse, RequestError::kNone},
      {"16 bytes", std::string(16, 'p'), TextRule::kRefuse, RequestError::kTooLong},
      {"16 bytes, lenient", std::string(16, 'p'), TextRule::kCut, RequestError::kTooLong},
      {"eight Chinese characters", "八个汉字八个汉字", TextRule::kCut, RequestError::kTooLong},
      {"empty", "", TextRule::kRefuse, RequestError::kNone},
      {"not in the code page", "pw\xF0\x9F\x98\x80", TextRule::kRefuse,
       RequestError::kNotRepresentable},
      {"not in the code page, lenient", "pw\xF0\x9F\x98\x80", TextRule::kCut, RequestError::kNone},
  };
  for (const auto& c : cases) {
    const BuiltRequest r = SetPasswordRequest(c.utf8, c.rule);
    EXPECT_EQ(c.error, r.error) << c.name;
    // The page argument is checked only for requests that were built.
    if (r.ok()) {
      EXPECT_EQ(PAGE_PASSWORD, PacketArgument(r.packet.data())) << c.name;
    }
  }
  // An empty password is a valid request: command 5 and argument 16 (0x10) still go out.
  const BuiltRequest empty = SetPasswordRequest("", TextRule::kRefuse);
  EXPECT_EQ(Hex(Golden({{22, "05001000"}})), Hex(empty.packet)) << "an all-zero payload";
}

}  // namespace
}  // namespace linkprobe
