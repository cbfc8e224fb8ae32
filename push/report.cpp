#include "push/report.h"

#include <iostream>
#include <utility>

#include "push/json_text.h"

bool print(const std::string& line) {
  std::cout << line << '\n' << std::flush;
  return static_cast<bool>(std::cout);
}

namespace {

picojson::value text_or_null(const std::string& text) {
  return text.empty() ? picojson::value() : picojson::value(text);
}

}  // namespace

std::string refusal_line(const FileRefusal& refusal) {
  return refusal.path.empty() ? refusal.reason : refusal.path + "\t" + refusal.reason;
}

void say(const std::string& line) { std::cerr << line << '\n' << std::flush; }

int report_failure(bool json, const std::string& message, const char* failure, int code,
                   const std::vector<FileRefusal>& refused) {
  if (refused.empty()) say(message);
  for (const FileRefusal& refusal : refused) say(refusal_line(refusal));
  if (json) {
    picojson::object body;
    body["ok"] = picojson::value(false);
    body["error"] = picojson::value(message);
    body["failure"] = picojson::value(failure);
    body["file"] = refused.empty() ? picojson::value() : text_or_null(refused.front().path);
    if (!refused.empty()) {
      picojson::array all;
      for (const FileRefusal& refusal : refused) {
        picojson::object entry;
        entry["file"] = text_or_null(refusal.path);
        entry["error"] = picojson::value(refusal.reason);
        all.emplace_back(std::move(entry));
      }
      body["refusals"] = picojson::value(std::move(all));
    }
    print(json_text(picojson::value(std::move(body))));
  }
  return code;
}

void print_checked(const ModelDigests& digests, const std::string& target) {
  picojson::array checked;
  for (const auto& [name, digest] : digests.by_name) {
    picojson::object entry;
    entry["file"] = picojson::value(name);
    entry["sha256"] = picojson::value(digest);
    checked.emplace_back(std::move(entry));
  }
  picojson::object body;
  body["ok"] = picojson::value(true);
  body["checked"] = picojson::value(std::move(checked));
  body["target"] = picojson::value(target);
  print(json_text(picojson::value(std::move(body))));
}

bool print_receipt(bool json, const picojson::value& receipt, const std::string& target) {
  if (!json) return print(json_text(receipt));
  picojson::object body;
  body["ok"] = picojson::value(true);
  body["receipt"] = receipt;
  body["target"] = picojson::value(target);
  return print(json_text(picojson::value(std::move(body))));
}
