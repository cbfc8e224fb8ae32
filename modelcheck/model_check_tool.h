// lumenkite-model-check [--json] [--name NAME] FILE...: judges model files as
// an import would.
#pragma once

#include <vector>

#include "base/platform.h"

// Judges each file under the name an import gives it (its own when name and
// content are a released model's, otherwise "candidate-<sha256>.onnx"), or
// under NAME when "--name NAME" comes before it. Prints per file, in UTF-8,
// "<name>\t<ok or the reason>", then a tab and the path as given when the
// file's own name is another; after a refusal two lines, each indented by two
// spaces: the Chinese headline with the detail, and the fix. With --json one
// array instead, an object per file. Returns 0 when every file is accepted,
// 1 otherwise; also 1 when a file cannot be judged at all (the digest fails,
// say), after the error on standard error and with no more files judged.
// args[0] is the program path.
int run_model_check(const std::vector<NativeText>& args);
