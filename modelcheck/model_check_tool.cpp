// Judges each file as an import would: under the name an import gives it
// (a released model's own name, otherwise its candidate name), or under the
// name given with --name.
#include "modelcheck/model_check_tool.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "base/crypto.h"
#include "base/limits.h"
#include "modelcheck/model_identity.h"

namespace {

const char kUsage[] = "usage: lumenkite-model-check [--json] [--name NAME] FILE...\n";

struct FileToJudge {
  NativeText path;
  std::optional<NativeText> name;  // --name before it
  std::size_t argument;            // its place in the command line
};

struct Judged {
  std::string shown;  // the path as given
  std::string own;    // the file's own name, without folders
  std::string name;   // judged under; empty when the file could not be read
  ModelVerdict verdict;
};

// Empty when the arguments are no command line of the tool.
std::optional<std::vector<FileToJudge>> parse(const std::vector<NativeText>& args, bool& json) {
  std::vector<FileToJudge> files;
  std::optional<NativeText> name;
  bool options = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const NativeText& arg = args[i];
    if (options && arg == native_from_ascii("--")) {
      options = false;
    } else if (options && arg == native_from_ascii("--json")) {
      json = true;
    } else if (options && arg == native_from_ascii("--name")) {
      if (name || ++i == args.size()) return std::nullopt;
      name = args[i];
    } else if (options && arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      return std::nullopt;
    } else {
      files.push_back({arg, name, i});
      name.reset();
    }
  }
  if (files.empty() || name) return std::nullopt;
  return files;
}

Judged judge(const FileToJudge& file) {
  const std::filesystem::path path(file.path);
  Judged judged;
  std::string& own = judged.own;
  try {
    // filename() knows the platform's separators: '\\' and a drive on Windows.
    own = utf8_from_native(path.filename().native());
    judged.shown = utf8_from_native(path.native());
    if (file.name) judged.name = utf8_from_native(*file.name);
  } catch (const std::system_error&) {
    // UTF-16 that is not text (a lone surrogate) names no file an import could send.
    judged.shown = "argument " + std::to_string(file.argument);
    return judged;
  }
  std::string content;
  // One byte past the limit is enough to refuse a file for its size.
  if (own.empty() || !read_regular_file(path, kMaxModelBytes + 1, content)) {
    judged.name.clear();
    return judged;
  }
  std::string digest;
  if (has_model_size(content)) {
    try {
      digest = sha256_hex(content);
    } catch (const std::exception& error) {
      if (judged.name.empty()) judged.name = own;
      judged.verdict = verdict_of(error);
      return judged;
    }
  }
  // A file refused for its size is read no further, so it keeps its own name.
  if (judged.name.empty()) judged.name = digest.empty() ? own : import_file_name(own, digest);
  judged.verdict = judge_model_upload(judged.name, content, [&digest] { return digest; });
  return judged;
}

void print_text(const Judged& judged) {
  const ModelVerdict& v = judged.verdict;
  std::cout << judged.name << '\t' << (v.accepted() ? "ok" : v.reason);
  if (judged.own != judged.name) std::cout << '\t' << judged.shown;
  std::cout << '\n';
  if (v.headline.empty()) return;
  std::cout << "  " << v.headline << (v.detail.empty() ? "" : "：" + v.detail) << '\n';
  std::cout << "  怎么改：" << v.fix << '\n';
}

void print_json(const Judged& judged, bool first) {
  std::cout << (first ? "[\n" : ",\n") << "{\"file\":" << json_string(judged.shown);
  if (judged.name.empty()) {
    std::cout << ",\"name\":null,\"accepted\":false,\"error\":\"cannot read\"}";
  } else {
    std::cout << ",\"name\":" << json_string(judged.name) << ','
              << verdict_json_members(judged.verdict) << '}';
  }
}

}  // namespace

int run_model_check(const std::vector<NativeText>& args) {
  set_console_utf8();
  bool json = false;
  const auto files = parse(args, json);
  if (!files) {
    std::cerr << kUsage;
    return 1;
  }
  bool all_ok = true;
  for (std::size_t i = 0; i < files->size(); ++i) {
    const Judged judged = judge((*files)[i]);
    if (judged.name.empty()) {
      std::cerr << "lumenkite-model-check: cannot read " << judged.shown << "\n";
      all_ok = false;
    } else {
      all_ok = all_ok && judged.verdict.accepted();
    }
    if (json) {
      print_json(judged, i == 0);
    } else if (!judged.name.empty()) {
      print_text(judged);
    }
  }
  if (json) std::cout << "\n]\n";
  std::cout.flush();
  return all_ok ? 0 : 1;
}
