/*
 * Takes the program from its arguments to its exit code. Process-wide set-up and clean-up come
 * first, then the target and the release layout are checked before serving starts. From argument
 * parsing on, an exception ends as a message on standard error and exit code 1.
 */
#include "launcher/entry.h"

#include <exception>
#include <iostream>

#include "launcher/server.h"
#include "modelcheck/model_identity.h"
#include "startup/release_layout.h"
#include "startup/target.h"
#include "transfer/workspace.h"

namespace {
const char kPrompt[] = "请输入机器人 SSH 用户和地址（例如 lumenkite@192.168.42.1）：";
const char kPressEnter[] = "按回车键关闭本窗口。";
}  // namespace

bool console_closes_with_program(unsigned long console_processes, bool input_is_console) {
  return console_processes == 1 && input_is_console;
}

void wait_for_enter() {
  // The text has no newline, so it is flushed to show before the read blocks.
  std::cout << kPressEnter << std::flush;
  read_input_line();
}

int run_program(const std::vector<NativeText>& args, const std::function<void()>& after_error,
                TransferCancel* cancel) {
  set_console_utf8();
  return_large_buffers_to_system();
  // The catalog is built before any thread exists and only read afterwards.
  model_catalog();
  // What a killed program or push left in the temporary folder goes first.
  remove_abandoned_workspaces();
  try {
    LaunchOptions options = parse_arguments(args);
    // A typed target goes through the same check_target as one from the command line, even when
    // the reply is empty.
    if (options.target_text.empty()) {
      std::cout << kPrompt << std::flush;
      options.target_text = read_input_line();
    }
    const ImportTarget target = check_target(options.target_text);
    const ReleaseLayout layout = check_release_layout();
    // A false result gives 1 without a message here and without after_error.
    return serve_until_closed(options, target, layout, cancel) ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n' << std::flush;
    if (after_error) after_error();
    return 1;
  }
}
