#pragma once
// The named-property map of a message file ([MS-OXMSG] 2.2.3): names used by
// the message and its embedded messages, numbered from 0x8000 in order of
// first use, and written as the __nameid_version1.0 storage.
#include <cstdint>
#include <vector>

#include "common/mapi.h"
#include "msg/cfb_writer.h"

namespace corvalis::msg {

class NameMap {
  public:
    // Id (0x8000 + index) of a name, added on first use. The map keeps a
    // pointer to the name: it must stay alive until write(). Throws
    // msg::Error when a message uses more names than the id space holds.
    std::uint16_t idFor(const mapi::PropertyName& name);

    // Adds the __nameid_version1.0 storage with the GUID, entry and string
    // streams and one hash stream per non-empty bucket.
    void write(cfb::Builder& builder, cfb::Builder::EntryId parent) const;

  private:
    void grow();
    std::vector<const mapi::PropertyName*> names_;  // by index
    // Open addressing over the names: index + 1, 0 where empty; at most half full.
    std::vector<std::uint16_t> slots_;
};

}  // namespace corvalis::msg
