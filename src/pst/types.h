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

struct Options {
    bool strictCrc = false;  // a block CRC mismatch is an error (else tolerated when sound)
    // Nonzero: the code page of every PT_STRING8 in the file, overriding the
    // messages' own (PR_MESSAGE_CODEPAGE, PR_INTERNET_CPID) and the store default.
    std::uint32_t codepage = 0;
};

}  // namespace corvalis::pst
