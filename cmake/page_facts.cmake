# The import page's facts of the program, read from the C++ sources that
# define them, so the page and the program cannot drift apart: the status
# route's phases and members, the failure classes, the candidate name's form,
# the members of the receipt the program checks, the routes, the session and
# its bearer, the upload's field and suffix, the import reply's members, how long a silent link
# lasts, the messages of release/page_messages.tsv and the model check's
# English reasons with their anchors in the user guide. Sets LK_PAGE_FACTS to the JavaScript of
# window.lkFacts. Every file read re-runs the configure step when it changes.

include(${CMAKE_CURRENT_LIST_DIR}/cxx_text.cmake)

# The quoted names of `inline constexpr const char* <array>[] = {"a", ...};`
# as a JavaScript array.
function(lk_js_names out file array)
  lk_facts_source(text ${file})
  if(NOT text MATCHES "inline constexpr const char\\* ${array}\\[\\] = {([^}]*)};")
    message(FATAL_ERROR "${file}: cannot find ${array}")
  endif()
  string(REGEX MATCHALL "\"[^\"]*\"" quoted "${CMAKE_MATCH_1}")
  if(NOT quoted)
    message(FATAL_ERROR "${file}: ${array} names nothing")
  endif()
  list(JOIN quoted ", " joined)
  set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

lk_js_names(lk_phases webapi/import_status.h kImportPhaseNames)
lk_js_names(lk_failures transfer/transfer_error.h kFailureNames)
lk_cxx_text(lk_prefix modelcheck/model_identity.h kCandidatePrefix)
lk_cxx_text(lk_suffix modelcheck/model_identity.h kCandidateSuffix)
set(lk_receipt "")
foreach(member SetId Directory Models File Digest)
  lk_cxx_text(name transfer/receipt.h kReceipt${member})
  string(SUBSTRING ${member} 0 1 first)
  string(SUBSTRING ${member} 1 -1 rest)
  string(TOLOWER ${first} first)
  string(APPEND lk_receipt "${first}${rest}: \"${name}\", ")
endforeach()
lk_cxx_text(lk_previous transfer/receipt.h kReceiptPrevious)
lk_cxx_text(lk_previous_same transfer/receipt.h kReceiptPreviousSame)
string(APPEND lk_receipt "previous: \"${lk_previous}\", previousSame: \"${lk_previous_same}\"")

# Each phase by its enumerator, so the page compares none by a literal.
lk_facts_source(lk_status_header webapi/import_status.h)
if(NOT lk_status_header MATCHES "enum class ImportPhase {([^}]*)};")
  message(FATAL_ERROR "webapi/import_status.h: cannot find ImportPhase")
endif()
string(REGEX MATCHALL "[a-z_]+" lk_phase_keys "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\"[^\"]*\"" lk_phase_names "${lk_phases}")
list(LENGTH lk_phase_keys lk_phase_count)
list(LENGTH lk_phase_names lk_phase_name_count)
if(NOT lk_phase_count EQUAL lk_phase_name_count)
  message(FATAL_ERROR "webapi/import_status.h: ImportPhase and kImportPhaseNames differ in length")
endif()
set(lk_phase "")
foreach(key name IN ZIP_LISTS lk_phase_keys lk_phase_names)
  string(APPEND lk_phase "${key}: ${name}, ")
endforeach()
string(REGEX REPLACE ", $" "" lk_phase "${lk_phase}")

# The routes the page calls, and the guide the program serves by its name.
set(lk_routes "")
foreach(route session:Session import:Import status:Status cancel:Cancel)
  string(REGEX REPLACE ":.*" "" key ${route})
  string(REGEX REPLACE ".*:" "" name ${route})
  lk_cxx_text(path launcher/server.cpp k${name}Path)
  string(APPEND lk_routes "${key}: \"${path}\", ")
endforeach()
lk_cxx_text(lk_guide base/release_files.h kUserGuideName)
string(APPEND lk_routes "guide: \"/${lk_guide}\"")

# The session's members, its token's length and how a request carries it.
lk_cxx_text(lk_session_target webapi/session_routes.h kSessionTarget)
lk_cxx_text(lk_session_token webapi/session_routes.h kSessionToken)
lk_cxx_text(lk_bearer webapi/session_auth.h kBearerScheme)
lk_facts_source(lk_crypto base/crypto.h)
if(NOT lk_crypto MATCHES "kSessionTokenBytes = ([0-9]+);")
  message(FATAL_ERROR "base/crypto.h: cannot find kSessionTokenBytes")
endif()
math(EXPR lk_token_digits "${CMAKE_MATCH_1} * 2")

# The upload's form field, a model file's suffix and the import reply's members.
lk_cxx_text(lk_field webapi/import_route.h kModelField)
lk_cxx_text(lk_onnx modelcheck/file_verdict.h kOnnxSuffix)
set(lk_reply "")
foreach(constant json_reply:Ok json_reply:Error import_route:Receipt import_route:Target)
  string(REGEX REPLACE ":.*" "" header ${constant})
  string(REGEX REPLACE ".*:" "" member ${constant})
  lk_cxx_text(name webapi/${header}.h kReply${member})
  string(TOLOWER ${member} key)
  string(APPEND lk_reply "${key}: \"${name}\", ")
endforeach()
string(REGEX REPLACE ", $" "" lk_reply "${lk_reply}")

# The status route's members, and those of the last transfer's outcome.
set(lk_status "")
set(lk_last "")
foreach(constant Status:Phase Status:Sent Status:Total Status:Elapsed Status:Last Last:Ok Last:Target
                 Last:Receipt Last:Error Last:Failure Last:Finished)
  string(REPLACE ":" "" name ${constant})
  lk_cxx_text(member webapi/import_status.h k${name})
  string(REGEX REPLACE "^[A-Za-z]+:" "" key ${constant})
  string(TOLOWER ${key} key)
  if(constant MATCHES "^Last:")
    string(APPEND lk_last "${key}: \"${member}\", ")
  else()
    string(APPEND lk_status "${key}: \"${member}\", ")
  endif()
endforeach()
string(REGEX REPLACE ", $" "" lk_status "${lk_status}")
string(REGEX REPLACE ", $" "" lk_last "${lk_last}")

# How long a silent link lasts: the client's keep-alive gives up after its
# interval times one more than the unanswered count; the runner after its idle limit.
lk_facts_source(lk_ssh_command transfer/ssh_command.h)
lk_facts_source(lk_ssh_runner transfer/ssh_runner.h)
if(NOT lk_ssh_command MATCHES "\"ServerAliveInterval=([0-9]+)\"")
  message(FATAL_ERROR "transfer/ssh_command.h: cannot find ServerAliveInterval")
endif()
set(lk_alive_interval ${CMAKE_MATCH_1})
if(NOT lk_ssh_command MATCHES "\"ServerAliveCountMax=([0-9]+)\"")
  message(FATAL_ERROR "transfer/ssh_command.h: cannot find ServerAliveCountMax")
endif()
math(EXPR lk_client_seconds "${lk_alive_interval} * (${CMAKE_MATCH_1} + 1)")
if(NOT lk_ssh_runner MATCHES "milliseconds idle{([0-9]+)}")
  message(FATAL_ERROR "transfer/ssh_runner.h: cannot find the idle limit")
endif()
math(EXPR lk_runner_seconds "${CMAKE_MATCH_1} / 1000")

set(lk_messages_table release/page_messages.tsv)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${lk_messages_table})
file(STRINGS ${CMAKE_SOURCE_DIR}/${lk_messages_table} lk_rows ENCODING UTF-8 REGEX "^[^#]")
set(lk_message_rows "")
set(lk_message_texts "")
foreach(row IN LISTS lk_rows)
  if(NOT row MATCHES "^([a-zA-Z]+)\t(k[A-Za-z]+)\t([a-z0-9_/.]+)\t([a-z0-9-]+)\t([^\t]*)$")
    message(FATAL_ERROR "${lk_messages_table}: bad row '${row}'")
  endif()
  set(key ${CMAKE_MATCH_1})
  set(anchor ${CMAKE_MATCH_4})
  set(fix "${CMAKE_MATCH_5}")
  lk_cxx_text(text ${CMAKE_MATCH_3} ${CMAKE_MATCH_2})
  list(APPEND lk_message_texts "${text}")
  string(APPEND lk_message_rows "    ${key}: { text: \"${text}\", anchor: \"${anchor}\"")
  if(NOT fix STREQUAL "")
    lk_check_plain(${lk_messages_table} fix "${fix}")
    string(APPEND lk_message_rows ", fix: \"${fix}\"")
  endif()
  string(APPEND lk_message_rows " },\n")
endforeach()

# The check's English reasons: each one's row in the guide is "reason-" and
# its words in lower case, joined by hyphens. The Chinese ones are in the table.
lk_facts_source(lk_refusals modelcheck/model_refusal.h)
string(REGEX MATCHALL "RefusalReason k[A-Za-z]+{[ \n]*\"[^\"]*\"" lk_reason_lines "${lk_refusals}")
set(lk_reason_rows "")
foreach(line IN LISTS lk_reason_lines)
  string(REGEX REPLACE "^[^\"]*\"([^\"]*)\"$" "\\1" reason "${line}")
  lk_check_plain(modelcheck/model_refusal.h reason "${reason}")
  if(NOT reason MATCHES "^[ -~]+$")
    if(NOT reason IN_LIST lk_message_texts)
      message(FATAL_ERROR "modelcheck/model_refusal.h: '${reason}' is missing from ${lk_messages_table}")
    endif()
    continue()
  endif()
  string(TOLOWER "${reason}" slug)
  string(REGEX REPLACE "[^a-z0-9]+" "-" slug "${slug}")
  string(REGEX REPLACE "^-|-$" "" slug "${slug}")
  string(APPEND lk_reason_rows "    \"${reason}\": \"reason-${slug}\",\n")
endforeach()
if(lk_reason_rows STREQUAL "")
  message(FATAL_ERROR "modelcheck/model_refusal.h: no reasons found")
endif()
string(REGEX REPLACE ",\n$" "\n" lk_message_rows "${lk_message_rows}")
string(REGEX REPLACE ",\n$" "\n" lk_reason_rows "${lk_reason_rows}")

set(LK_PAGE_FACTS "// Generated from the program's sources (cmake/page_facts.cmake): what the page says as the program does.
window.lkFacts = Object.freeze({
  // webapi/import_status.h: the status route's phases.
  phases: ${lk_phases},
  // transfer/transfer_error.h: where a transfer failed, as the status route names it.
  failures: ${lk_failures},
  // modelcheck/model_identity.h: a candidate's name around its digest.
  naming: { prefix: \"${lk_prefix}\", suffix: \"${lk_suffix}\" },
  // webapi/import_status.h: each phase's name by its enumerator.
  phase: { ${lk_phase} },
  // launcher/server.cpp, base/release_files.h: the routes and the user guide's path.
  routes: { ${lk_routes} },
  // webapi/session_routes.h, session_auth.h, base/crypto.h: the session's members,
  // its token's lowercase hex digits and the Authorization header's scheme.
  session: { target: \"${lk_session_target}\", token: \"${lk_session_token}\", tokenDigits: ${lk_token_digits}, scheme: \"${lk_bearer}\" },
  // webapi/import_route.h, modelcheck/file_verdict.h: the upload's form field and
  // the suffix of a model file's name, compared in any ASCII case.
  upload: { field: \"${lk_field}\", suffix: \"${lk_onnx}\" },
  // webapi/json_reply.h, import_route.h: the members of the import's reply.
  reply: { ${lk_reply} },
  // webapi/import_status.h: the members of the status route's answer and of its last outcome.
  status: { ${lk_status} },
  last: { ${lk_last} },
  // transfer/receipt.h: the members of the robot's receipt that the program checks,
  // and the word for a set the robot held already.
  receipt: { ${lk_receipt} },
  // transfer/ssh_command.h, ssh_runner.h: the seconds after which the client
  // gives up a silent link, and the program the client.
  stall: { clientSeconds: ${lk_client_seconds}, runnerSeconds: ${lk_runner_seconds} },
  // release/page_messages.tsv: the program's messages by the page's key.
  messages: {
${lk_message_rows}  },
  // modelcheck/model_refusal.h: each English reason's row in the user guide.
  reasons: {
${lk_reason_rows}  }
});
")
