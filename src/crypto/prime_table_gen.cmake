# Turns the prime table file (one 4096-bit number per line, 1024 lower-case hex digits, most
# significant first) into a C++ source holding the entries as BigNums of 128 words, word 0 least
# significant. Usage: cmake -DIN=<table file> -DOUT=<source> -P prime_table_gen.cmake
file(STRINGS "${IN}" lines)
set(entries "")
set(count 0)
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(LENGTH "${line}" len)
  if(NOT len EQUAL 1024 OR NOT line MATCHES "^[0-9a-f]+$")
    math(EXPR lineno "${count} + 1")
    message(FATAL_ERROR "${IN}: entry ${lineno} is not 1024 lower-case hex digits")
  endif()
  string(REGEX MATCHALL "........" words "${line}")
  list(REVERSE words)
  list(JOIN words ", 0x" joined)
  string(APPEND entries "    {{0x${joined}}},\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${IN}: no entries")
endif()
file(WRITE "${OUT}"
"// Generated from the prime table file; do not edit.\n"
"#include \"crypto/prime_table.h\"\n\n"
"namespace olm {\n\n"
"extern const size_t kPrimeTableLoaded = ${count};\n"
"extern const BigNum kPrimeTableEntries[${count}] = {\n${entries}};\n\n"
"}  // namespace olm\n")
