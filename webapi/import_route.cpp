#include "webapi/import_route.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <future>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "base/crypto.h"
#include "base/limits.h"
#include "modelcheck/model_identity.h"
#include "transfer/pipeline.h"
#include "webapi/json_reply.h"

namespace {

const char kImportRunning[] = "上一次导入尚未完成。";
const char kWrongCount[] = "每次请选择 1 至 16 个模型。";
const char kBadField[] = "重复或无效的模型字段。";
const char kNoConsole[] = "无法在助手窗口显示导入进度。";

struct UploadForm {
  bool multipart = false;
  bool refused = false;  // a plain field or too many parts: refused on its shape alone
  std::vector<FormPart> parts;
};

// Reads the whole body. When `form` is null the body is only consumed. False
// when the library refused the body itself (malformed multipart, over the
// limit, cut short); it has then set the status.
bool read_body(const httplib::Request& req, const httplib::ContentReader& reader,
               UploadForm* form) {
  bool ok;
  if (req.is_multipart_form_data()) {
    if (form) form->multipart = true;
    // One byte over the limit is enough for the size verdict.
    constexpr std::size_t kKept = kMaxModelBytes + 1;
    // Room for a whole model up front, so a part never grows by copying; no
    // more than the declared body.
    const std::size_t room = static_cast<std::size_t>(
        std::min<std::uint64_t>(kKept, req.get_header_value<std::uint64_t>("Content-Length")));
    FormPart* current = nullptr;
    ok = reader(
        [&](const httplib::MultipartFormData& header) {
          current = nullptr;
          if (!form || form->refused) return true;
          // Once the shape is known to fail, nothing more of the body is kept.
          if (header.filename.empty() || form->parts.size() == kMaxModels) {
            form->refused = true;
            form->parts.clear();
            return true;
          }
          form->parts.push_back({header.name, header.filename, {}});
          current = &form->parts.back();
          current->content.reserve(room);
          return true;
        },
        [&](const char* data, std::size_t size) {
          if (current)
            current->content.append(data, std::min(size, kKept - current->content.size()));
          return true;
        });
  } else {
    ok = reader([](const char*, std::size_t) { return true; });
  }
  return ok;
}

void print_progress(std::size_t count, const std::string& target) {
  std::cout.clear();
  std::cout << "正在通过 SSH 发送 " << count << " 个模型到 " << target
            << "，请在此窗口完成主机确认或登录。\n"
            << std::flush;
  if (!std::cout) throw std::runtime_error(kNoConsole);
}

}  // namespace

bool is_session_authorization(const std::string& authorization, const std::string& token) {
  const std::string expected = "Bearer " + token;
  if (authorization.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(authorization[i] ^ expected[i]);
  }
  return difference == 0;
}

ModelSelection select_models(bool multipart, std::vector<FormPart>& parts) {
  if (!multipart || parts.empty() || parts.size() > kMaxModels)
    throw std::runtime_error(kWrongCount);
  for (const FormPart& part : parts) {
    if (part.file_name.empty()) throw std::runtime_error(kWrongCount);
  }
  // Every file of a fitting size is hashed at once, each on a thread of its
  // own; the verdicts still come one by one, in body order.
  std::vector<std::future<std::string>> digests;
  digests.reserve(parts.size());
  for (const FormPart& part : parts) {
    digests.push_back(has_model_size(part.content)
                          ? std::async(std::launch::async | std::launch::deferred,
                                       [&part] { return sha256_hex(part.content); })
                          : std::future<std::string>());
  }
  ModelSelection selection;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    FormPart& part = parts[i];
    if (part.field != "model" || selection.count(part.file_name) != 0) {
      throw std::runtime_error(kBadField);
    }
    check_model_upload(part.file_name, part.content, [&] { return digests[i].get(); });
    selection.emplace(std::move(part.file_name), std::move(part.content));
  }
  return selection;
}

void handle_import_models(const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& content_reader, const ImportRoute& route) {
  // An exception escaping a handler would reach the reply's headers.
  try {
    // Every reply waits for the whole body, but a refused one keeps none of it.
    auto refuse = [&](int status, const char* message) {
      if (read_body(req, content_reader, nullptr) || res.status != 413) {
        json_error(res, status, message);
      }
    };
    if (req.get_header_value("Origin") != route.expected_origin ||
        !is_session_authorization(req.get_header_value("Authorization"), route.token)) {
      return refuse(403, kStaleSession);
    }
    std::unique_lock<ImportGate> hold(route.gate, std::try_to_lock);
    if (!hold.owns_lock()) return refuse(409, kImportRunning);
    const ImportStatusScope running(route.status);

    ModelSelection selection;
    try {
      UploadForm form;
      if (!read_body(req, content_reader, &form)) {
        // Over the limit: the library's own 413. Otherwise the body held no
        // complete form (an empty form, say, has no part at all).
        if (res.status == 413) return;
        throw std::runtime_error(kWrongCount);
      }
      if (form.refused) throw std::runtime_error(kWrongCount);
      selection = select_models(form.multipart, form.parts);
    } catch (const std::exception& e) {
      return json_error(res, 400, e.what());
    }

    ImportStatus& status = route.status;
    status.sending();
    try {
      print_progress(selection.size(), route.target);
      const TransferWatch watch{
          [&status](std::uint64_t sent, std::uint64_t total) { status.sent(sent, total); },
          [&status] { status.verifying(); }};
      picojson::object body;
      body["ok"] = picojson::value(true);
      body["receipt"] = transfer_selection(route.typed_target, selection, route.staging_script,
                                           route.timeouts, watch);
      body["target"] = picojson::value(route.target);
      status.finish_ok(route.target, body["receipt"]);
      json_reply(res, 200, std::move(body));
    } catch (const TransferError& e) {
      status.finish_failed(route.target, e.what(), e.failure());
      json_error(res, 502, e.what());
    } catch (const std::exception& e) {
      // The console line: the PC's side as well.
      status.finish_failed(route.target, e.what(), TransferFailure::local);
      json_error(res, 502, e.what());
    }
  } catch (const std::exception& e) {
    json_error(res, 500, e.what());
  } catch (...) {
    res.status = 500;
  }
}
