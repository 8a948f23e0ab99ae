#pragma once
// The reader's basic types, shared by its layers: the error every failure
// throws, the file form, the block encoding and the caller's options.
#include <cstdint>

#include "common/error.h"

namespace corvalis::pst {

class Error : public corvalis::Error {
  public:
    using corvalis::Error::Error;
};

enum class Format { Ansi, Unicode, Unicode4K };
enum class Encoding { None, Permute, Cyclic };
// How the store's code page was decided.
enum class CodepageOrigin { Override, Detected, Locale, Default };

struct Options {
    bool strictCrc = false;  // a block CRC mismatch is an error (else tolerated when sound)
    // Nonzero: the code page of the 8-bit strings that carry none (folder and
    // store names, messages without a usable code page), instead of the one
    // detected. A message's own PR_MESSAGE_CODEPAGE still wins.
    std::uint32_t codepage = 0;
};

}  // namespace corvalis::pst
