/*
 * Runs the argument parser and the address check over tables of inputs. Each row names either the
 * result or the exact user message, and an empty error text means that the call must return. The
 * parser rows leave addresses unjudged, so "--no-browser" is accepted there as a target and
 * refused in the second table.
 */
#include "startup/target.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

const char kUsage[] = "用法：LumenkiteImport.exe [--target user@host] [--no-browser]";
const char kNotAscii[] = "请输入 ASCII SSH 用户和主机名。";
const char kBadAddress[] = "地址格式应为 user@host，可使用 USB 网口的 IPv4 地址或主机名。";

// parse_arguments starts reading at index 1, so a program name has to come first or the first word
// would be skipped.
std::vector<NativeText> args_of(std::vector<std::string> words) {
  std::vector<NativeText> args{native_from_ascii("LumenkiteImport")};
  for (const auto& w : words) args.push_back(native_from_ascii(w));
  return args;
}

}  // namespace

TEST(ParseArguments, Table) {
  struct Case {
    std::vector<std::string> args;
    std::string target;  // expected target text
    bool browser;
    std::string error;
  };
  const Case cases[] = {
      {{}, "", true, ""},
      {{"--target", "a@b"}, "a@b", true, ""},
      {{"--target", ""}, "", true, ""},
      {{"--target", "a@b", "--target", "c@d"}, "c@d", true, ""},
      {{"--no-browser", "--no-browser", "--target", "a@b"}, "a@b", false, ""},
      {{"--target", "--no-browser"}, "--no-browser", true, ""},
      {{"--target"}, "", true, kUsage},
      {{"--no-browser", "--target"}, "", true, kUsage},
      {{"--target=a@b"}, "", true, kUsage},
      {{"-h"}, "", true, kUsage},
      {{"--help"}, "", true, kUsage},
      {{"--TARGET", "a@b"}, "", true, kUsage},
      {{"--bogus", "--target"}, "", true, kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    LaunchOptions options;
    const std::string error = error_of([&] { options = parse_arguments(args_of(c.args)); });
    EXPECT_EQ(error, c.error);
    // A throw leaves options at its defaults, so a row with an error has no result to compare.
    if (c.error.empty()) {
      EXPECT_EQ(options.target_text, native_from_ascii(c.target));
      EXPECT_EQ(options.open_browser, c.browser);
    }
  }
}

TEST(CheckTarget, Table) {
  // The longest user: 1 first character and 31 more; the row that adds an "x" has 33 and fails.
  const std::string user32 = "u" + std::string(31, 'x');
  // 125 + 1 + 127 = 253 characters, the longest host; one more "h" is refused.
  const std::string host253 = std::string(125, 'h') + "." + std::string(127, 'h');
  struct Case {
    std::string text;
    const char* error;
  };
  // The last row breaks both rules, ASCII and the address form, and expects the ASCII message
  // because that test runs first.
  const Case cases[] = {
      {"robot@10.0.0.1", ""},
      {"_x@robot", ""},
      {"a-b_c@host-7", ""},
      {"lumenkite@192.168.42.1", ""},
      {"pi@a.b", ""},
      {user32 + "@h", ""},
      {user32 + "x@h", kBadAddress},
      {"u@" + host253, ""},
      {"u@" + host253 + "h", kBadAddress},
      {"", kBadAddress},
      {"1pi@host", kBadAddress},
      {"pi@-host", kBadAddress},
      {"pi@host.", kBadAddress},
      {"pi@host:22", kBadAddress},
      {"pi@[::1]", kBadAddress},
      {"pi @host", kBadAddress},
      {"pi@host ", kBadAddress},
      {"pi@a@b", kBadAddress},
      {"pi@a..b", kBadAddress},
      {"-oProxyCommand=x@h", kBadAddress},
      {"--no-browser", kBadAddress},
      {"pi@h\xc3\xa9", kNotAscii},
      {"\xe4\xb8\xad", kNotAscii},
      {"bad address \xc3\xa9 ..", kNotAscii},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The units: bytes on POSIX, and on Windows each byte stands for one UTF-16 unit.
    NativeText text(c.text.begin(), c.text.end());
    // Where char is signed, the copy above turns byte 0xC3 into the wide unit 0xFFC3; going
    // through unsigned char makes it 0x00C3.
    if (sizeof(text[0]) > 1)
      for (std::size_t i = 0; i < c.text.size(); ++i)
        text[i] = static_cast<unsigned char>(c.text[i]);
    ImportTarget target;
    const std::string error = error_of([&] { target = check_target(text); });
    EXPECT_EQ(error, c.error);
    if (*c.error == '\0') {
      EXPECT_EQ(target.narrow, c.text);
      EXPECT_EQ(target.typed, text);
    }
  }
}
