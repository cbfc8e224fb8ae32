// The accepted models of one import.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

// File name to file bytes, 1 to 16 entries. std::map<std::string> orders by
// unsigned byte-wise comparison (char_traits<char>::compare is memcmp), a
// shorter prefix first: the order of the archive and of "selection.txt".
using ModelSelection = std::map<std::string, std::string>;

// "selection.txt": the names of a selection, or of anything keyed by them in
// the same order, each followed by a line feed. Its SHA-256 is the set id.
template <typename ByName>
std::string selection_text(const ByName& by_name) {
  std::string text;
  for (const auto& entry : by_name) text += entry.first + '\n';
  return text;
}

// File name to the SHA-256 of its bytes, for every model of a selection; a
// type of its own, so it is never taken for the selection itself.
struct ModelDigests {
  std::map<std::string, std::string> by_name;
};

// A judged model left in its own file: where it is, and the size and SHA-256
// its judged bytes had. The archive takes the file's bytes only when they
// still give both, so nothing travels that was not judged, and no copy of
// the model needs to be written first.
struct JudgedFile {
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::string sha256;
};

// File name to its judged file: a selection that is not held in memory, in
// the same order as a ModelSelection of the same names.
using JudgedFiles = std::map<std::string, JudgedFile>;
