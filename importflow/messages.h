// What an import tells its user, by rule and by failure class, each text
// once. The page and the terminal share a text unless their users see
// different things; the caller says which front it speaks for.
#pragma once

#include <string>

#include "transfer/transfer_error.h"

enum class Front {
  page,      // the import page, whose program window shows the SSH client's lines
  terminal,  // lumenkite-push, whose standard error does
};

// Why judge_uploads refused one upload.
enum class Rule {
  foreign_field,  // a form part other than "model" (the page's form only)
  not_onnx,       // a file whose name does not end in ".onnx"
  unreadable,     // a file that is not a regular, readable one
  duplicate,      // the import name of a file accepted before it
  model,          // the model check's verdict, in its own words
};

// The rule's text for `front`. A model refusal has no fixed text: the
// verdict's own is shown.
const std::string& rule_text(Rule rule, Front front);

// A transfer's failure as `front` words it: the step's own message, or for a
// client that ended with an error, where that front's user finds its lines.
std::string transfer_failure_text(const TransferError& error, Front front);
