// The one road of a selection to the robot: workspace, archive, SSH, receipt.
#pragma once

#include <string>

#include "base/platform.h"
#include "transfer/model_selection.h"
#include "transfer/receipt.h"
#include "transfer/ssh_runner.h"

// Transfers the selection and returns the verified receipt; the workspace is
// removed on every way out. Errors of every step pass through unchanged.
StagingReceipt transfer_selection(const NativeText& target, const ModelSelection& selection,
                                  const std::string& staging_script,
                                  const SshTimeouts& timeouts = {});
