// POST /api/import-cancel: ends the running import's transfer.
#pragma once

#include <httplib.h>

#include <string>

#include "transfer/transfer_cancel.h"

// The answer when no transfer runs: idle, or the form is still being checked.
inline constexpr char kNothingToCancel[] = "没有正在发送的导入。";

// The same bearer token as the status route (403 otherwise); then 200
// {"ok":true} once the running transfer is asked to end, its client ended
// with the runner's termination sequence (the import itself answers 502 with
// kTransferCancelled), or 409 with kNothingToCancel.
void serve_import_cancel(const httplib::Request& req, httplib::Response& res,
                         const std::string& token, TransferCancel& cancel);

// Run before routing on the cancel's request: false when it carries a body
// (a length other than 0, or chunks). A request without a length gets
// "Content-Length: 0", so the library reads no body up to the connection's end.
bool take_as_bodiless(const httplib::Request& req);
