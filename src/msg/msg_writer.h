#pragma once
// Writing one message as a Unicode Outlook message file ([MS-OXMSG] on an
// [MS-CFB] version 3 compound file).
#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/mapi.h"

namespace corvalis::msg {

class Error : public corvalis::Error {
  public:
    using corvalis::Error::Error;
};

// The whole file in memory; deterministic for the same input.
std::string buildMsg(const mapi::Message& message);

// Writes under a temporary name in the target folder and gives it its name
// when complete, never over an existing file (common/file_place.h); on
// failure no file is left under `path` (nor the temporary) and msg::Error
// says why (naming the path).
void writeMsgFile(const mapi::Message& message, const std::string& path);

struct WriteOptions {
    // fsync the file before the rename and the folder after it, so the file
    // survives a crash once the call returns (slower: one disk flush per file).
    bool sync = false;
};
void writeMsgFile(const mapi::Message& message, const std::string& path,
                  const WriteOptions& options);

}  // namespace corvalis::msg
