// Product tag construction for the discovery request.
#include "protocol/packet.h"

#include <algorithm>

namespace linkprobe {

ProductTag MakeProductTag(std::string_view text) {
  ProductTag tag{};
  std::copy_n(text.begin(), std::min(text.size(), tag.size()), tag.begin());
  return tag;
}

}  // namespace linkprobe
