# Facts the build reads from the C++ sources that define them.
include_guard(GLOBAL)

# The text of one file, its change a reason to configure again.
function(lk_facts_source out file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${file})
  file(READ ${CMAKE_SOURCE_DIR}/${file} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The texts go into the JavaScript between quotes as they are, so none may
# hold a backslash, a quote or a line break.
function(lk_check_plain file what text)
  if(text MATCHES "[\\\\\"\n\t]" OR text STREQUAL "")
    message(FATAL_ERROR "${file}: cannot use ${what} '${text}'")
  endif()
endfunction()

# The text of a C++ constant defined by a string literal:
# `char kName[] = "..."`, `std::string kName = "..."` or `Type kName{"...", ...}`.
function(lk_cxx_text out file constant)
  lk_facts_source(text ${file})
  if(NOT text MATCHES "[^A-Za-z0-9_]${constant}(\\[\\] = | = |{)[ \n]*\"([^\"]*)\"")
    message(FATAL_ERROR "${file}: cannot find the text of ${constant}")
  endif()
  lk_check_plain(${file} ${constant} "${CMAKE_MATCH_2}")
  set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()
