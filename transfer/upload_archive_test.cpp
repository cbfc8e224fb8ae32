/*
 * Checks the archive writer against the ustar layout down to single bytes, then the two ways of
 * feeding it: models in memory and judged files on disk. Most tests write into a scratch folder,
 * read the file back and either compare fixed offsets or let entries_of() walk the blocks. That
 * walk recomputes checksums and checks padding and the closing blocks, so tests using it verify
 * framing as well as content. The last tests alter files between judging and writing to show that
 * a mismatch raises.
 */
#include "transfer/upload_archive.h"

#include <gtest/gtest.h>

#include <ios>
#include <optional>
#include <stdexcept>

#include "base/crypto.h"
#include "testing/test_support.h"
#include "transfer/receipt.h"

namespace fs = std::filesystem;

namespace {

// A header as a reader of the format sees it: fields by offset.
struct Header {
  std::string block;
  std::string field(std::size_t offset, std::size_t width) const {
    return block.substr(offset, width);
  }
};

// Takes a copy, so blanking the checksum field at offset 148 leaves the caller's block intact.
unsigned long sum_with_blank_checksum(std::string block) {
  block.replace(148, 8, 8, ' ');
  unsigned long sum = 0;
  // Without the cast, bytes from 0x80 up would count as negative where char is signed.
  for (char c : block) sum += static_cast<unsigned char>(c);
  return sum;
}

std::string write_archive(const fs::path& path, const std::string& script,
                          const ModelSelection& selection) {
  write_upload_archive(path, script, selection);
  return read_bytes(path);
}

// The entries of an archive: name and data, checked for framing on the way.
std::vector<std::pair<std::string, std::string>> entries_of(const std::string& archive) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t at = 0;
  while (true) {
    EXPECT_LE(at + 512, archive.size());
    // EXPECT_LE does not stop the function, so this break ends the walk of a truncated archive.
    if (at + 512 > archive.size()) break;
    const std::string block = archive.substr(at, 512);
    if (block == std::string(512, '\0')) {
      // The first zero block must open exactly two of them, with nothing behind.
      EXPECT_EQ(archive.substr(at), std::string(1024, '\0'));
      break;
    }
    // Eleven octal digits; the field's twelfth byte is left out.
    const std::size_t size = std::stoull(block.substr(124, 11), nullptr, 8);
    EXPECT_EQ(std::stoul(block.substr(148, 6), nullptr, 8), sum_with_blank_checksum(block));
    // Rounds up to whole blocks: 0 stays 0, 7 and 512 give 512, 513 gives 1024.
    const std::size_t padded = (size + 511) / 512 * 512;
    entries.emplace_back(block.substr(0, block.find('\0')), archive.substr(at + 512, size));
    EXPECT_EQ(archive.substr(at + 512 + size, padded - size), std::string(padded - size, '\0'));
    at += 512 + padded;
  }
  return entries;
}

}  // namespace

TEST(UploadArchive, HeaderOfTheSelectionEntryByteForByte) {
  const ScopedTempDir tmp;
  const fs::path path = tmp.path() / "upload.tar";
  UploadArchive archive(path);
  archive.add_entry("selection.txt", "a.onnx\n", 7);
  archive.finish();
  const std::string bytes = read_bytes(path);
  // Header, seven data bytes padded to one block, then two closing blocks.
  ASSERT_EQ(bytes.size(), 512u + 512u + 1024u);

  std::string expected(512, '\0');
  const struct {
    std::size_t offset;
    std::string text;
  } fields[] = {
      {0, "selection.txt"},
      {100, "0000600"},
      {108, "0000000"},
      {116, "0000000"},
      {124, "00000000007"},
      {136, "00000000000"},
      {148, std::string("010460\0 ", 8)},
      {156, "0"},
      {257, "ustar"},
      {263, "00"},
  };
  // Bytes not listed stay zero, which covers the NUL after each text and the unused fields. The
  // checksum text has an explicit length because it contains a NUL itself.
  for (const auto& f : fields) expected.replace(f.offset, f.text.size(), f.text);
  EXPECT_EQ(bytes.substr(0, 512), expected);
  // Octal 010460 is 4096 + 256 + 48 = 4400, the sum stored in the field above.
  EXPECT_EQ(sum_with_blank_checksum(expected), 4400u);
  EXPECT_EQ(bytes.substr(512, 7), "a.onnx\n");
  // 505 bytes fill the data block after its 7 bytes.
  EXPECT_EQ(bytes.substr(519), std::string(505 + 1024, '\0'));
}

TEST(UploadArchive, OneModelWithScriptIs4608Bytes) {
  const ScopedTempDir tmp;
  const std::string model(1000, '\x5a');
  const std::string script(300, '#');
  const std::string bytes = write_archive(tmp.path() / "upload.tar", script, {{"a.onnx", model}});
  // The selection and the script take 1024 bytes each, the model 512 + 1024 and the end 1024. The
  // model's header therefore starts at 2048 and its data at 2560.
  ASSERT_EQ(bytes.size(), 4608u);
  EXPECT_EQ(Header{bytes.substr(2048, 512)}.field(0, 100), "models/a.onnx" + std::string(87, '\0'));
  // 1000 is octal 1750: 512 + 448 + 40.
  EXPECT_EQ(Header{bytes.substr(2048, 512)}.field(124, 12), std::string("00000001750\0", 12));
  EXPECT_EQ(bytes.substr(2560, 1000), model);
  EXPECT_EQ(bytes.substr(3560), std::string(24 + 1024, '\0'));

  const auto entries = entries_of(bytes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], std::make_pair(std::string("selection.txt"), std::string("a.onnx\n")));
  EXPECT_EQ(entries[1], std::make_pair(std::string("stage-lumenkite-models.sh"), script));
  EXPECT_EQ(entries[2], std::make_pair(std::string("models/a.onnx"), model));
}

TEST(UploadArchive, NamesInByteOrder) {
  const ScopedTempDir tmp;
  const ModelSelection selection = {
      {"a.onnx", "lower"}, {"B.onnx", "upper"}, {"\xc3\xa9.onnx", "high byte"}, {"a", "prefix"}};
  const std::string text = selection_text(selection);
  // Upper case sorts before lower case, a prefix before the longer name, and the byte 0xc3 after
  // all ASCII, as bytes compare unsigned.
  EXPECT_EQ(text, "B.onnx\na\na.onnx\n\xc3\xa9.onnx\n");
  const auto entries = entries_of(write_archive(tmp.path() / "upload.tar", "s", selection));
  // The selection text and the script come first, so the four models begin at index 2.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].second, text);
  EXPECT_EQ(entries[2].first, "models/B.onnx");
  EXPECT_EQ(entries[3].first, "models/a");
  EXPECT_EQ(entries[4].first, "models/a.onnx");
  EXPECT_EQ(entries[5].first, "models/\xc3\xa9.onnx");
  EXPECT_EQ(entries[5].second, "high byte");
}

TEST(UploadArchive, SelectionText) {
  EXPECT_EQ(selection_text(ModelSelection{}), "");
  const ModelSelection two = {{"b.onnx", "2"}, {"a.onnx", "1"}};
  EXPECT_EQ(selection_text(two), "a.onnx\nb.onnx\n");
  // The receipt check derives the same text from the digests alone.
  EXPECT_EQ(selection_text(hash_selection(two).by_name), selection_text(two));
}

TEST(UploadArchive, DataIsPaddedToWholeBlocks) {
  const ScopedTempDir tmp;
  const fs::path path = tmp.path() / "upload.tar";
  const struct {
    std::size_t size;
    std::size_t blocks;
  } cases[] = {{0, 0}, {1, 1}, {511, 1}, {512, 1}, {513, 2}, {1024, 2}, {1025, 3}};
  for (const auto& c : cases) {
    std::string data(c.size, '\0');
    // Letters only, so data can't be mistaken for the zero padding.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    UploadArchive archive(path);
    archive.add_entry("x", data.data(), data.size());
    archive.finish();
    const std::string bytes = read_bytes(path);
    // For 513 bytes this is 512 + 1024 + 1024 = 2560; an empty entry adds its header alone.
    EXPECT_EQ(bytes.size(), 512 + c.blocks * 512 + 1024) << c.size;
    const auto entries = entries_of(bytes);
    ASSERT_EQ(entries.size(), 1u) << c.size;
    EXPECT_EQ(entries[0].second, data) << c.size;
  }
}

TEST(UploadArchive, NameLimit) {
  const ScopedTempDir tmp;
  const fs::path path = tmp.path() / "upload.tar";
  // 99 bytes leave room for one NUL in the 100-byte name field.
  const std::string longest(99, 'n');
  UploadArchive archive(path);
  archive.add_entry(longest, "1", 1);
  // The length is checked before anything is written, so the archive can still be finished
  // afterwards.
  EXPECT_EQ(error_of([&] { archive.add_entry(std::string(100, 'n'), "2", 1); }), "归档路径过长。")
      << "a 100-byte name was written";
  archive.finish();
  // Nothing of the refused entry reached the file.
  const std::string bytes = read_bytes(path);
  ASSERT_EQ(bytes.size(), 512u + 512u + 1024u);
  EXPECT_EQ(bytes.substr(0, 99), longest);
  EXPECT_EQ(bytes[99], '\0');
  EXPECT_EQ(bytes.substr(100, 7), "0000600");
}

TEST(UploadArchive, OctalFields) {
  const struct {
    std::size_t width;
    unsigned long long value;
    std::string digits;
  } cases[] = {
      {8, 0600, "0000600"},
      {8, 0, "0000000"},
      {12, 7, "00000000007"},
      {12, 1000, "00000001750"},
      {12, 8589934591ull, "77777777777"},
  };
  for (const auto& c : cases) {
    // One byte beyond the field serves as a guard: for width 8, digits fill 0 to 6, the NUL sits
    // at 7 and the guard at 8. The largest value, 8589934591, is 8^11 - 1 and fills all eleven
    // digits.
    std::string field(c.width + 1, '\xee');
    field[c.width - 1] = '\0';
    write_octal_field(&field[0], c.width, c.value);
    EXPECT_EQ(field.substr(0, c.width - 1), c.digits);
    EXPECT_EQ(field[c.width - 1], '\0') << "the last byte is left alone";
    EXPECT_EQ(field[c.width], '\xee');
  }
}

TEST(UploadArchive, SameSelectionSameBytes) {
  const ScopedTempDir tmp;
  const ModelSelection selection = {{"m1.onnx", std::string(70000, '\1')}, {"m2.onnx", "x"}};
  EXPECT_EQ(write_archive(tmp.path() / "one.tar", "script", selection),
            write_archive(tmp.path() / "two.tar", "script", selection));
}

TEST(UploadArchive, TruncatesAnExistingFile) {
  const ScopedTempDir tmp;
  const fs::path path = tmp.path() / "upload.tar";
  write_bytes(path, std::string(10000, 'q'));
  // Three entries of 1024 bytes plus the end make 4096, less than the old 10000, so any leftover
  // would show.
  EXPECT_EQ(write_archive(path, "s", {{"a.onnx", "1"}}).size(), 3 * 1024u + 1024u);
}

TEST(UploadArchive, StreamFailuresRaise) {
  const ScopedTempDir tmp;
  // Opening fails silently; the constructor raises when it then enables exceptions on the already
  // failed stream.
  EXPECT_THROW(UploadArchive(tmp.path() / "missing" / "upload.tar"), std::ios_base::failure);
  // A folder in the way of the file.
  fs::create_directory(tmp.path() / "dir.tar");
  EXPECT_THROW(UploadArchive(tmp.path() / "dir.tar"), std::ios_base::failure);
}

// Writes each model as a file of tmp and returns them as judged files.
JudgedFiles judged_files(const fs::path& dir, const ModelSelection& selection) {
  JudgedFiles judged;
  for (const auto& model : selection) {
    write_bytes(dir / model.first, model.second);
    // Size and digest come from the bytes in memory, so a later change to the file no longer
    // matches them.
    judged.emplace(model.first,
                   JudgedFile{dir / model.first, model.second.size(), sha256_hex(model.second)});
  }
  return judged;
}

TEST(UploadArchive, JudgedFilesGiveTheSameBytesAsASelectionInMemory) {
  const ScopedTempDir tmp;
  // Sizes on and beside block edges, and one over a megabyte.
  const ModelSelection selection = {
      {"a.onnx", "x"},
      {"b.onnx", std::string(511, 'b')},
      {"c.onnx", std::string(512, 'c')},
      {"d.onnx", std::string(513, 'd')},
      {"e.onnx", std::string((1 << 20) + 7, 'e')},
  };
  const JudgedFiles judged = judged_files(tmp.path(), selection);
  const std::string script = "#!/bin/sh\nexit 0\n";
  const std::string in_memory = write_archive(tmp.path() / "memory.tar", script, selection);
  write_upload_archive(tmp.path() / "files.tar", script, judged);
  EXPECT_EQ(read_bytes(tmp.path() / "files.tar"), in_memory);
  // The user's files stay as they are.
  for (const auto& model : selection)
    EXPECT_EQ(read_bytes(tmp.path() / model.first), model.second) << model.first;
}

TEST(UploadArchive, AFileThatNoLongerHoldsItsJudgedBytesIsNotSent) {
  const ScopedTempDir tmp;
  const std::string judged_bytes(1000, 'm');
  const struct {
    const char* what;
    std::optional<std::string> now;  // the file's bytes when the archive is written; none: gone
  } cases[] = {
      {"shorter", std::string(999, 'm')},
      {"longer", std::string(1001, 'm')},
      {"empty", std::string()},
      {"same size, one byte changed", std::string(999, 'm') + "n"},
      {"gone", std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path dir = tmp.path() / c.what;
    fs::create_directory(dir);
    // a.onnx stays unchanged and sorts first, so the error must name the second file after one
    // model has passed.
    JudgedFiles judged = judged_files(dir, {{"a.onnx", "first"}, {"m.onnx", judged_bytes}});
    // Tests for a value, not for content: the empty case writes an empty file, and only the one
    // without a value removes it.
    if (c.now)
      write_bytes(dir / "m.onnx", *c.now);
    else
      fs::remove(dir / "m.onnx");
    // Different lengths fail the size comparison; the changed last byte keeps the size at 1000 and
    // is caught by the digest alone.
    EXPECT_EQ(error_of([&] { write_upload_archive(dir / "upload.tar", "#!/bin/sh\n", judged); }),
              changed_file_text(dir / "m.onnx"))
        << c.what;
  }
  // The same bytes written again are the bytes judged.
  const fs::path dir = tmp.path() / "rewritten";
  fs::create_directory(dir);
  const JudgedFiles judged = judged_files(dir, {{"m.onnx", judged_bytes}});
  write_bytes(dir / "m.onnx", judged_bytes);
  // Size and digest decide, so rewriting equal bytes passes.
  EXPECT_NO_THROW(write_upload_archive(dir / "upload.tar", "#!/bin/sh\n", judged));
}

TEST(UploadArchive, TheChangedFileIsNamed) {
  const std::string text = changed_file_text(fs::path("models") / "walk.onnx");
  // rfind from position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(text.rfind(kJudgedFileChanged, 0), 0u) << text;
  EXPECT_NE(text.find("walk.onnx"), std::string::npos) << text;
}
