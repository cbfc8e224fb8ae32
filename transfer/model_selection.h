// The accepted models of one import.
#pragma once

#include <map>
#include <string>

// File name to file bytes, 1 to 16 entries. std::map<std::string> orders by
// unsigned byte-wise comparison (char_traits<char>::compare is memcmp), a
// shorter prefix first: the order of the archive and of "selection.txt".
using ModelSelection = std::map<std::string, std::string>;
