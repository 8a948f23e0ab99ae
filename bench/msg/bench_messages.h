#pragma once
#include <cstddef>

#include "common/mapi.h"

namespace corvalis::bench {
// An e-mail of about `bodyBytes` of text with three recipients, a few named
// properties and, when attachmentBytes > 0, one attachment of that size.
mapi::Message makeMessage(std::size_t bodyBytes, std::size_t attachmentBytes);
}  // namespace corvalis::bench
