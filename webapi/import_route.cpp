#include "webapi/import_route.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "base/limits.h"
#include "base/user_error.h"
#include "httpfront/http_glue.h"
#include "importflow/messages.h"
#include "modelcheck/model_identity.h"
#include "transfer/pipeline.h"
#include "webapi/json_reply.h"
#include "webapi/multipart_reader.h"

namespace {

const char kImportRunning[] = "上一次导入尚未完成。";
const char kNoConsole[] = "无法在助手窗口显示导入进度。";
const char kUploadTooSlow[] = "上传速度过慢，已中断接收。可以重新导入。";
// The console line of an error no step expected; the reply is a 500.
const char kUnexpected[] = "导入因意外错误中止：";

struct UploadForm {
  bool multipart = false;
  bool refused = false;  // a plain field or too many parts: refused on its shape alone
  std::vector<FormPart> parts;
};

// Takes one body slot for as long as it lives, if one is free.
class BodySlot {
 public:
  explicit BodySlot(BodySlots& slots) : slots_(slots), held_(slots.try_take()) {}
  BodySlot(const BodySlot&) = delete;
  BodySlot& operator=(const BodySlot&) = delete;
  ~BodySlot() {
    if (held_) slots_.give_back();
  }
  explicit operator bool() const { return held_; }

 private:
  BodySlots& slots_;
  bool held_;
};

// Reads the whole body as raw bytes. When `form` is null nothing is kept.
// False when the body held no complete form, or when the library refused it
// (over the limit, cut short); it has then set the status.
bool read_body(const httplib::Request& req, const httplib::ContentReader& reader,
               UploadForm* form) {
  const std::string type = req.get_header_value(kFormTypeHeader);
  const std::string boundary = form_boundary(type);
  if (!form || !is_form_data_type(type) || boundary.empty()) {
    const bool read = reader([](const char*, std::size_t) { return true; });
    if (form) form->multipart = is_form_data_type(type);
    return read && (!form || !form->multipart);
  }
  form->multipart = true;
  // One byte over the limit is enough for the size verdict.
  constexpr std::size_t kKept = kMaxModelBytes + 1;
  // Room for a whole model up front, so a part never grows by copying; no
  // more than the declared body.
  const std::size_t room = static_cast<std::size_t>(
      std::min<std::uint64_t>(kKept, req.get_header_value<std::uint64_t>("Content-Length")));
  FormPart* current = nullptr;
  MultipartReader parts(
      boundary,
      [&](const PartHeader& header) {
        current = nullptr;
        if (form->refused) return true;
        // Once the shape is known to fail, nothing more of the body is kept.
        FormPart part{header.name, header.file_name, {}};
        if (!part_fits_form(form->parts.size(), part)) {
          form->refused = true;
          form->parts.clear();
          form->parts.shrink_to_fit();
          return true;
        }
        form->parts.push_back(std::move(part));
        current = &form->parts.back();
        current->content.reserve(room);
        return true;
      },
      [&](const char* data, std::size_t size) {
        if (current) current->content.append(data, std::min(size, kKept - current->content.size()));
        return true;
      });
  // The rest of a malformed body is still read, so the client sees the reply.
  const bool read = reader([&](const char* data, std::size_t size) {
    parts.feed(data, size);
    return true;
  });
  return read && parts.complete();
}

void print_progress(std::size_t count, const std::string& target) {
  std::cout.clear();
  std::cout << sending_line(count, target) << '\n' << std::flush;
  if (!std::cout) throw UserError(kNoConsole);
}

}  // namespace

void hand_body_past_library(const httplib::Request& req) {
  // The library's own request object, not a const one, so this is defined.
  httplib::Request& request = const_cast<httplib::Request&>(req);
  request.headers.erase(kFormTypeHeader);
  const auto type = request.headers.find("Content-Type");
  if (type == request.headers.end()) return;
  request.headers.emplace(kFormTypeHeader, type->second);
  type->second = "application/octet-stream";
}

bool part_fits_form(std::size_t index, const FormPart& part) {
  return index < kMaxModels && !part.file_name.empty();
}

JudgedSelection select_models(bool multipart, std::vector<FormPart>& parts) {
  if (!multipart || parts.empty()) throw UserError(wrong_count_message());
  std::vector<Upload> uploads;
  uploads.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    FormPart& part = parts[i];
    if (!part_fits_form(i, part)) throw UserError(wrong_count_message());
    Upload upload{std::move(part.file_name), std::move(part.content), std::nullopt};
    if (part.field != kModelField) upload.refused = Rule::foreign_field;
    uploads.push_back(std::move(upload));
  }
  Judgement judgement = judge_uploads(uploads, Naming::as_sent, Until::first_refusal);
  if (!judgement.refused.empty()) throw UserError(judgement.refused.front().text(Front::page));
  return std::move(judgement.selection);
}

void handle_import_models(const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& content_reader, const ImportRoute& route) {
  // An exception escaping a handler would reach the reply's headers.
  try {
    // Every reply waits for the whole body, but a refused one keeps none of it.
    auto refuse = [&](int status, const char* message) {
      const bool read = read_body(req, content_reader, nullptr);
      if (!read && body_came_too_slowly()) return json_error(res, 408, kUploadTooSlow);
      if (read || res.status != 413) json_error(res, status, message);
    };
    if (!is_session_page(req.get_header_value("Origin"), req.get_header_value("Authorization"),
                         route.expected_origin, route.token)) {
      return refuse(403, kStaleSession);
    }
    // At most two bodies are held at once; the gate is taken once the body is in.
    const BodySlot slot(route.bodies);
    if (!slot) return refuse(409, kImportRunning);
    UploadForm form;
    const bool complete = read_body(req, content_reader, &form);
    // The front cut a body that came too slowly; the library saw a failed read.
    if (!complete && body_came_too_slowly()) return json_error(res, 408, kUploadTooSlow);
    // Over the limit: the library's own 413.
    if (!complete && res.status == 413) return;
    std::unique_lock<ImportGate> hold(route.gate, std::try_to_lock);
    if (!hold.owns_lock()) return json_error(res, 409, kImportRunning);
    const ImportStatusScope running(route.status);

    JudgedSelection selection;
    try {
      // A body with no complete form (an empty one, say, has no part at all).
      if (!complete || form.refused) throw UserError(wrong_count_message());
      selection = select_models(form.multipart, form.parts);
    } catch (const UserError& refusal) {
      return json_error(res, 400, refusal.what());
    }

    ImportStatus& status = route.status;
    status.sending();
    try {
      print_progress(selection.models.size(), route.target);
      const TransferWatch watch{
          [&status](std::uint64_t sent, std::uint64_t total) { status.sent(sent, total); },
          [&status] { status.verifying(); }, route.cancel};
      picojson::object body;
      body[kReplyOk] = picojson::value(true);
      body[kReplyReceipt] =
          transfer_selection(route.typed_target, selection.models, selection.digests,
                             route.staging_script, route.timeouts, watch);
      body[kReplyTarget] = picojson::value(route.target);
      status.finish_ok(route.target, body[kReplyReceipt]);
      json_reply(res, 200, std::move(body));
    } catch (const TransferError& e) {
      const std::string message = transfer_failure_text(e, Front::page);
      status.finish_failed(route.target, message, e.failure());
      json_error(res, 502, message);
    } catch (const UserError& e) {
      // The program's console: the PC's side as well.
      status.finish_failed(route.target, e.what(), TransferFailure::local);
      json_error(res, 502, e.what());
    }
  } catch (const std::exception& e) {
    // Allocation, threads: nothing a user did or a step foresaw.
    std::cerr << kUnexpected << e.what() << '\n' << std::flush;
    json_error(res, 500, e.what());
  } catch (...) {
    std::cerr << kUnexpected << '\n' << std::flush;
    res.status = 500;
  }
}
