// The one road of a selection to the robot: workspace, archive, SSH, receipt.
#pragma once

#include <functional>
#include <string>

#include "base/platform.h"
#include "transfer/model_selection.h"
#include "transfer/receipt.h"
#include "transfer/ssh_runner.h"

// Transfers the selection and returns the verified receipt; the workspace is
// removed on every way out. Errors of every step pass through unchanged.
// `client_done`, when set, runs once the client has ended well, before the
// receipt is read: a console can say which step it is waiting for.
StagingReceipt transfer_selection(const NativeText& target, const ModelSelection& selection,
                                  const std::string& staging_script,
                                  const SshTimeouts& timeouts = {},
                                  const std::function<void()>& client_done = {});
