#include "launcher/entry.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

namespace {

// Standard error (and input, output) of the block go to strings.
class Console {
 public:
  explicit Console(const std::string& input) : in_(input) {
    old_in_ = std::cin.rdbuf(in_.rdbuf());
    old_out_ = std::cout.rdbuf(out_.rdbuf());
    old_err_ = std::cerr.rdbuf(err_.rdbuf());
  }
  ~Console() {
    std::cin.rdbuf(old_in_);
    std::cout.rdbuf(old_out_);
    std::cerr.rdbuf(old_err_);
  }
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }
  std::string unread() { return std::string(std::istreambuf_iterator<char>(in_), {}); }

 private:
  std::istringstream in_;
  std::ostringstream out_, err_;
  std::streambuf *old_in_, *old_out_, *old_err_;
};

const char kUsage[] = "用法：LumenkiteImport.exe [--target user@host] [--no-browser]\n";

}  // namespace

TEST(Entry, OnlyAConsoleOfItsOwnWaitsAfterAStartUpError) {
  struct Case {
    unsigned long processes;
    bool input_is_console;
    bool waits;
  };
  const Case cases[] = {
      {1, true, true},    // a double-click: the console closes with the program
      {2, true, false},   // started from a command prompt, which stays open
      {3, true, false},   // and through a batch file's interpreter
      {0, false, false},  // no console at all (all streams redirected)
      {1, false, false},  // a console of its own, but input from elsewhere
  };
  for (const auto& c : cases)
    EXPECT_EQ(console_closes_with_program(c.processes, c.input_is_console), c.waits)
        << c.processes << " " << c.input_is_console;
}

TEST(Entry, TheWaitComesAfterTheMessageAndLeavesTheExitCode) {
  const std::vector<NativeText> args = {native_from_ascii("LumenkiteImport"),
                                        native_from_ascii("--bogus")};
  Console console("");
  std::string shown_before_wait;
  int waits = 0;
  EXPECT_EQ(run_program(args,
                        [&] {
                          ++waits;
                          shown_before_wait = console.err();
                        }),
            1);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(shown_before_wait, kUsage);
  EXPECT_EQ(console.out(), "");
  // Without a wait, the same.
  EXPECT_EQ(run_program(args), 1);
  EXPECT_EQ(console.err(), std::string(kUsage) + kUsage);
}

#ifndef _WIN32
// On Windows the line comes from the console itself; the wine test runs the program there.
TEST(Entry, WaitingAsksForEnterAndTakesOneLine) {
  Console console("\nlater\n");
  wait_for_enter();
  EXPECT_EQ(console.out(), "按回车键关闭本窗口。");
  EXPECT_EQ(console.unread(), "later\n");
}
#endif
