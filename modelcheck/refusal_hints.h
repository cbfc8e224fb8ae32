// For people: a short Chinese headline and fix, shared by the reasons of one
// refusal group.
#pragma once

#include <string>

#include "modelcheck/model_refusal.h"

struct RefusalHint {
  const char* headline;
  std::string fix;
};
const RefusalHint& refusal_hint(RefusalGroup group);
