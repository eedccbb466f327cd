// Device bytes from a bridge (alias, URI) decoded for display: the text is well-formed UTF-8,
// at most three bytes per device byte, and one more trip through the code page changes it
// no further.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "protocol/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace linkprobe;
  const std::string_view device(reinterpret_cast<const char*>(data), size);
  const std::string text = FromDeviceBytes(device);
  FUZZ_CHECK(fuzz::IsValidUtf8(text));
  FUZZ_CHECK(text.size() <= 3 * size);

  const std::string again = FromDeviceBytes(ToDeviceBytes(text));
  FUZZ_CHECK(again == text);

  // The other direction on arbitrary (often malformed) text: never longer than the input.
  const std::string bytes = ToDeviceBytes(device);
  FUZZ_CHECK(bytes.size() <= size);
  return 0;
}
