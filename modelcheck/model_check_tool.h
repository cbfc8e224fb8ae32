// lumenkite-model-check FILE...: judges model files as an import would.
#pragma once

#include <vector>

#include "base/platform.h"

// Prints "<file name>\t<ok or the refusal>" per file (UTF-8) and returns 0
// when every file is accepted, 1 otherwise. args[0] is the program path.
int run_model_check(const std::vector<NativeText>& args);
