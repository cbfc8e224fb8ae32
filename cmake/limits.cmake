# Reads base/limits.h, the one source of the program's limits, and sets
# LK_<NAME> for each `inline constexpr std::size_t kName = expression;` line
# (kMaxModelBytes becomes LK_MAX_MODEL_BYTES), and LK_LIMITS_ENV, the same as
# NAME=value pairs for the tests' environment.
set(lk_limits_header ${CMAKE_SOURCE_DIR}/base/limits.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lk_limits_header})
file(STRINGS ${lk_limits_header} lk_limit_lines REGEX "^inline constexpr std::size_t k")
set(LK_LIMITS_ENV "")
foreach(line IN LISTS lk_limit_lines)
  if(NOT line MATCHES "^inline constexpr std::size_t k([A-Za-z]+) = ([0-9A-Za-z *+()-]+);$")
    message(FATAL_ERROR "${lk_limits_header}: cannot read '${line}'")
  endif()
  set(code "k${CMAKE_MATCH_1}")
  set(expression "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "([a-z])([A-Z])" "\\1_\\2" name "${CMAKE_MATCH_1}")
  string(TOUPPER "LK_${name}" name)
  # Names of earlier limits stand for their values, in descending order so
  # that a name which begins another is replaced after it.
  set(by_length ${lk_limit_names})
  list(SORT by_length COMPARE NATURAL ORDER DESCENDING)
  foreach(known IN LISTS by_length)
    string(REPLACE "${lk_limit_code_${known}}" "${${known}}" expression "${expression}")
  endforeach()
  math(EXPR value "${expression}")
  set(${name} ${value})
  set(lk_limit_code_${name} "${code}")
  list(APPEND lk_limit_names ${name})
  list(APPEND LK_LIMITS_ENV "${name}=${value}")
endforeach()
