#pragma once
// The folder-and-item inventory of a PST in the normalised text form the
// project's independent readers print (one line per folder of the IPM subtree,
// one per item; UTF-8; sorted bytewise), so the reader can be diffed against them.
#include <string>
#include <vector>

#include "pst/pst_file.h"

namespace corvalis::pst {

struct Inventory {
    std::vector<std::string> lines;     // sorted
    std::vector<std::string> problems;  // items or folders that could not be read
};

Inventory buildInventory(const PstFile& pst);

// Control characters to spaces, runs of spaces collapsed, trimmed.
std::string cleanInventoryText(const std::string& utf8);
// "%" -> "%25", "/" -> "%2F".
std::string escapeFolderName(const std::string& utf8);

std::u16string decodeStringProperty(const mapi::Property& p, std::uint32_t codepage);

}  // namespace corvalis::pst
