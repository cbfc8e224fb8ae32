// POST /api/import-models: the one route that does real work. It proves the
// request comes from this run's page, judges every uploaded model, then
// carries the selection to the robot and answers with its verified receipt.
#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/platform.h"
#include "importflow/judge.h"
#include "transfer/ssh_runner.h"
#include "webapi/import_status.h"
#include "webapi/session_auth.h"

// Makes imports exclusive; only ever try-locked, so a second import is
// refused at once, never queued.
using ImportGate = std::mutex;

// Bounds the upload bodies held at once: the running import's and one that
// waits for the gate. Another upload is refused before any of it is kept.
class BodySlots {
 public:
  static constexpr int kMaxHeld = 2;
  bool try_take() {
    if (held_.fetch_add(1) < kMaxHeld) return true;
    held_.fetch_sub(1);
    return false;
  }
  void give_back() { held_.fetch_sub(1); }

 private:
  std::atomic<int> held_{0};
};

// Where the request's own Content-Type travels once the pre-routing step has
// handed the body on as raw bytes.
inline constexpr char kFormTypeHeader[] = "Lumenkite-Form-Type";

// The HTTP library would run its own multipart parser on a form body, which
// keeps unbounded bytes and backtracks on part headers. Run before routing on
// the import's request: its body reaches the route as raw bytes under a
// neutral type, for our own bounded reader. A client's own copy of
// kFormTypeHeader is dropped first.
void hand_body_past_library(const httplib::Request& req);

// The form field of every model in the upload, and the members the reply adds
// to kReplyOk; the build reads these lines for the import page.
inline constexpr char kModelField[] = "model";
inline constexpr char kReplyReceipt[] = "receipt";
inline constexpr char kReplyTarget[] = "target";

// What the route reads; everything but the gate is fixed for the run.
struct ImportRoute {
  const std::string& expected_origin;
  const std::string& token;
  ImportGate& gate;
  const std::string& target;       // narrow, for the console and the reply
  const NativeText& typed_target;  // as typed, for the SSH command line
  const std::string& staging_script;
  ImportStatus& status;
  BodySlots& bodies;
  SshTimeouts timeouts;
  TransferCancel* cancel = nullptr;  // the cancel route's and the stop signals'
};

// One part of a multipart form, in the order of the request body.
struct FormPart {
  std::string field;
  std::string file_name;  // empty for a plain field
  std::string content;
};

// True when a form with this part in place `index` (from 0) may still pass:
// a file part, no more of them than an import takes.
bool part_fits_form(std::size_t index, const FormPart& part);

// Judges a parsed form, in body order, with judge_uploads, and returns the
// accepted models with their digests. Raises the page's message for the first
// refusal. A form that is not multipart, has no parts or a part that does not
// fit is refused before any file is looked at. Contents are moved into the
// selection, not copied.
JudgedSelection select_models(bool multipart, std::vector<FormPart>& parts);

// The route. Registered with a content reader so that parts keep the order
// of the body; the body is read whole before any reply, as a browser only
// reads a reply once its upload has been taken.
void handle_import_models(const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& content_reader, const ImportRoute& route);
