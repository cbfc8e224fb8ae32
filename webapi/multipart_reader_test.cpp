/*
 * Checks the project's multipart form parsing against the HTTP library's. Content types and header
 * limits have their expected values written out, disposition lines are also compared with the
 * library's regular expression, and whole bodies with the library's own reading. For bodies,
 * read_with_library and read_with_ours each give a FormReading, and same_reading compares the two.
 * Ours takes the body in pieces of varying size, so a result that depends on where the input is
 * cut shows up. Random inputs use fixed seeds, so a failing one comes back on the next run.
 */
#include "webapi/multipart_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "webapi/multipart_compare.h"

namespace {

// A complete header block, blank line included, so whatever a case appends is content up to the
// next CRLF and delimiter.
const std::string kHead =
    "--b\r\nContent-Disposition: form-data; name=\"model\"; filename=\"a.onnx\"\r\n"
    "Content-Type: application/octet-stream\r\n\r\n";

// The trailing CRLF belongs to the delimiter, not to the content, so another part() or "--b--"
// must follow directly.
std::string part(const std::string& disposition, const std::string& content) {
  return "--b\r\nContent-Disposition: " + disposition + "\r\n\r\n" + content + "\r\n";
}

// The pattern the HTTP library's own parser reads this line with.
bool same_as_library_pattern(const std::string& line) {
  // Static, so the pattern is compiled once for thousands of lines. Its dot matches no CR or LF,
  // so a name holding a bare CR is refused.
  static const std::regex pattern(
      R"~(^Content-Disposition:\s*form-data;\s*name="(.*?)"(?:;\s*filename="(.*?)")?(?:;\s*filename\*=\S+)?\s*$)~",
      std::regex_constants::icase);
  std::smatch match;
  const bool expected = std::regex_match(line, match, pattern);
  std::string name, file;
  if (parse_content_disposition(line, name, file) != expected) return false;
  // A refused line has no names to compare. An absent filename leaves group 2 unmatched, and its
  // str() is empty, so the parser must report a missing filename as an empty string.
  return !expected || (name == match[1].str() && file == match[2].str());
}

}  // namespace

TEST(FormContentType, MediaTypeInAnyCaseAndTheBoundary) {
  const struct {
    const char* type;
    bool form;
    const char* boundary;
  } cases[] = {
      {"multipart/form-data; boundary=b", true, "b"},
      {"Multipart/Form-Data; boundary=b", true, "b"},
      {"MULTIPART/FORM-DATA;boundary=\"q b\"", true, "q b"},
      {"multipart/form-data", true, ""},
      {"multipart/form-dataX; boundary=b", false, "b"},
      {"multipart/mixed; boundary=b", false, "b"},
      {"text/plain", false, ""},
      {"multipart/form-data; boundary=", true, ""},
      // Everything after the key, as browsers put it last.
      {"multipart/form-data; boundary=b; charset=x", true, "b; charset=x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_form_data_type(c.type), c.form) << c.type;
    EXPECT_EQ(form_boundary(c.type), c.boundary) << c.type;
  }
  // A boundary of 70 characters is still accepted; at 71 the result is empty, the same as for a
  // type that gives no boundary.
  EXPECT_EQ(form_boundary("multipart/form-data; boundary=" + std::string(70, 'x')),
            std::string(70, 'x'));
  EXPECT_EQ(form_boundary("multipart/form-data; boundary=" + std::string(71, 'x')), "");
}

TEST(ContentDisposition, NamesAsTheFormGivesThem) {
  // In filename="x"; name="n" the value cannot end at x, since only filename* may follow a
  // filename. It runs on to the last quote and takes in the second name.
  const struct {
    const char* line;
    bool ok;
    const char* name;
    const char* file;
  } cases[] = {
      {"Content-Disposition: form-data; name=\"model\"; filename=\"a.onnx\"", true, "model",
       "a.onnx"},
      {"content-disposition:form-data;name=\"m\"", true, "m", ""},
      {"CONTENT-DISPOSITION: FORM-DATA; NAME=\"m\"; FILENAME=\"F\"  ", true, "m", "F"},
      {"Content-Disposition: form-data; name=\"m\"; filename=\"a\"; filename*=UTF-8''a", true, "m",
       "a"},
      {"Content-Disposition: form-data; name=\"m\"; filename*=UTF-8''a", true, "m", ""},
      // Quotes inside: each name is the shortest that leaves a well-formed rest.
      {"Content-Disposition: form-data; name=\"a\"b\"", true, "a\"b", ""},
      {"Content-Disposition: form-data; name=\"m\"; filename=\"x\"y\"", true, "m", "x\"y"},
      {"Content-Disposition: form-data; name=\"m\"; filename=\"x\"; name=\"n\"", true, "m",
       "x\"; name=\"n"},
      {"Content-Disposition: form-data; name=\"\"; filename=\"\"", true, "", ""},
      {"Content-Disposition: form-data; name=\"m\" x", false, "", ""},
      {"Content-Disposition: attachment; name=\"m\"", false, "", ""},
      {"Content-Disposition: form-data; name=m", false, "", ""},
      {"Content-Disposition: form-data; name=\"a\rb\"", false, "", ""},
      {"Content-Type: text/plain", false, "", ""},
  };
  for (const auto& c : cases) {
    // Seeded with a value no case expects, so a parser that left file untouched on a line without
    // a filename would fail against the expected empty string.
    std::string name = "unset", file = "unset";
    EXPECT_EQ(parse_content_disposition(c.line, name, file), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(name, c.name) << c.line;
      EXPECT_EQ(file, c.file) << c.line;
    }
    EXPECT_TRUE(same_as_library_pattern(c.line)) << c.line;
  }
  // Lines of random pieces, against the pattern the library's parser matches.
  std::mt19937 random(11);
  const std::vector<std::string> atoms = {
      "Content-Disposition:", " ", "form-data;", "name=\"", "\"", "; ", "filename=\"",
      "filename*=",           "x", "\t",         "\r",      ";",  "=",
  };
  for (int round = 0; round < 5000; ++round) {
    // About three lines in four start inside an open name value, so the random tail reaches the
    // quote and filename handling; the others start empty.
    std::string line = random() % 4 ? "Content-Disposition: form-data; name=\"" : "";
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) line += atoms[random() % atoms.size()];
    ASSERT_TRUE(same_as_library_pattern(line)) << line;
  }
}

TEST(MultipartReader, AgreesWithTheLibrarysParserOnEveryShape) {
  const std::string model(5000, 'm');
  // Starts with a whole delimiter for boundary b, so content placed before it ends there and the
  // fragments after it fall where the next part's header is read.
  const std::string crlfs = "\r\n--b\r\n--\r\n\r\r\n-";
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"one part", kHead + model + "\r\n--b--\r\n"},
      {"two parts", part("form-data; name=\"model\"; filename=\"a\"", "1") +
                        part("form-data; name=\"model\"; filename=\"b\"", "22") + "--b--\r\n"},
      {"a plain field", part("form-data; name=\"x\"", "v") + "--b--\r\n"},
      {"several parts and fields",
       part("form-data; name=\"model\"; filename=\"a\"", "1\r\n\r\n--\r\n") +
           part("form-data; name=\"model\"; filename=\"b\"", "\r\n--c\r\n-b") +
           part("form-data; name=\"note\"", "") + part("form-data; name=\"c\"", "\r\n") +
           "--b--\r\n"},
      {"no headers at all", "--b\r\n\r\nbytes\r\n--b--\r\n"},
      {"a later disposition wins",
       "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n"
       "Content-Disposition: form-data; name=\"m\"; filename=\"f\""
       "\r\n\r\nx\r\n--b--\r\n"},
      {"content like delimiters", kHead + crlfs + "\r\n--bb" + crlfs + "\r\n--b--\r\n"},
      {"a preamble and an epilogue", "junk\r\n--x\r\n" + kHead + "1\r\n--b--\r\nafter"},
      {"empty content", kHead + "\r\n--b--\r\n"},
      {"no closing delimiter", kHead + "1\r\n--b\r\n"},
      {"closed without CRLF", kHead + "1\r\n--b--"},
      {"junk after a delimiter", kHead + "1\r\n--bX\r\n--b--\r\n"},
      {"no first boundary", "--c\r\n\r\n1\r\n--b--\r\n"},
      {"cut in the headers", "--b\r\nContent-Disposition: form-da"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FormReading library = read_with_library(c.body, "b");
    // The library's reading is the expected value, so the cases list no results. This first pass
    // hands over the body whole; for the empty case the piece size is 0.
    EXPECT_TRUE(same_reading(library, read_with_ours(c.body, "b", c.body.size()), c.body));
    // Cut into pieces at every point, ours reads the same.
    for (std::size_t piece = 1; piece <= 9; ++piece) {
      EXPECT_TRUE(same_reading(library, read_with_ours(c.body, "b", piece), c.body)) << piece;
    }
  }
}

TEST(MultipartReader, RandomFormsAgreeWithTheLibrarysParser) {
  std::mt19937 random(7);
  // Fragments as well as whole delimiters: CRLF, two dashes and b drawn in that order also join
  // into a delimiter.
  const std::vector<std::string> atoms = {
      "--b\r\n",
      "\r\n--b",
      "\r\n",
      "--",
      "--\r\n",
      "Content-Disposition: form-data; name=\"",
      "model",
      "\"",
      "; filename=\"",
      "a.onnx",
      "Content-Type: x\r\n",
      "\r",
      "b",
      "x",
      "\0",
  };
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    const int count = static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) body += atoms[random() % atoms.size()];
    // About half the bodies get a valid first header and a closing delimiter, which puts the atoms
    // in content position; the rest may lack a first boundary or an end.
    if (random() % 2) body = kHead + body + "\r\n--b--\r\n";
    const FormReading library = read_with_library(body, "b");
    const std::size_t piece = 1 + random() % 17;
    ASSERT_TRUE(same_reading(library, read_with_ours(body, "b", piece), body)) << piece;
  }
}

TEST(MultipartReader, BoundsWhatItKeeps) {
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"a header block over the limit",
       "--b\r\n" + std::string(kMaxPartHeaderBytes + 1, 'h') + "\r\n\r\nx\r\n--b--\r\n"},
      {"more header lines than the limit", "--b\r\n" +
                                               [] {
                                                 std::string lines;
                                                 // Runs through the limit itself, giving one line
                                                 // more than allowed.
                                                 for (std::size_t i = 0; i <= kMaxPartHeaderLines;
                                                      ++i)
                                                   lines += "X-Line: 1\r\n";
                                                 return lines;
                                               }() +
                                               "\r\nx\r\n--b--\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FormReading ours = read_with_ours(c.body, "b", 4096);
    // Over a limit the reading is incomplete and keeps no part, even though a closing delimiter
    // follows.
    EXPECT_FALSE(ours.complete);
    EXPECT_TRUE(ours.parts.empty());
  }
  // The longest block that fits is read.
  const std::string longest = "X: " + std::string(kMaxPartHeaderBytes - 5, 'h');
  const FormReading fits =
      read_with_ours("--b\r\n" + longest + "\r\n\r\nx\r\n--b--\r\n", "b", 4096);
  EXPECT_TRUE(fits.complete);
  ASSERT_EQ(fits.parts.size(), 1u);
  EXPECT_EQ(fits.parts[0].content, "x");
}

// The fuzz target compares only forms that ours may read; that cut must be
// per part header, or forms of several parts would go unchecked.
TEST(MultipartReader, FindsOnlyPartHeadersOverTheLimits) {
  auto repeat = [](const std::string& line, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += line;
    return text;
  };
  auto breaks = [&](std::size_t count) { return repeat("\r\n", count); };
  auto header = [&](std::size_t lines) {
    return "--b\r\n" + repeat("X-Line: 1\r\n", lines) + "\r\n";
  };
  const std::string many_parts = [&] {
    std::string body;
    // Eight headers at the limit hold eight times the allowed lines, so a count carried across
    // parts would report this form. Of the three breaks, two are content and the third opens the
    // next delimiter.
    for (int i = 0; i < 8; ++i) body += header(kMaxPartHeaderLines) + breaks(3);
    return body + "--b--\r\n";
  }();
  const struct {
    const char* name;
    std::string body;
    // A header over a limit counts in a later part too, and even when no blank line ends it; line
    // breaks in content or before the first boundary do not.
    bool over;
  } cases[] = {
      {"parts each at the line limit", many_parts, false},
      {"line breaks in the content", header(1) + breaks(40) + "x\r\n--b--\r\n", false},
      {"one line over, in one part", header(kMaxPartHeaderLines + 1) + "x\r\n--b--\r\n", true},
      {"one line over, in a later part",
       header(1) + "x\r\n" + header(2) + "y\r\n" + header(kMaxPartHeaderLines + 1) +
           "z\r\n--b--\r\n",
       true},
      {"an unended header over the limit",
       "--b\r\n" + repeat("X-Line: 1\r\n", kMaxPartHeaderLines + 1), true},
      {"lines before the first boundary", breaks(40) + header(1) + "x\r\n--b--\r\n", false},
      {"a header line over the byte limit",
       "--b\r\nX: " + std::string(kMaxPartHeaderBytes, 'h') + "\r\n\r\nx\r\n--b--\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_part_header_over_limits(c.body, "b"), c.over);
    // Where it is not over, ours reads it as the library does.
    if (!c.over) {
      EXPECT_TRUE(same_reading(read_with_library(c.body, "b"), read_with_ours(c.body, "b", 5)));
    }
  }
}
