# embed_page.cmake - the fleet page's style sheet and script compiled into
# setupsim, with the hashes its Content-Security-Policy allows them by.
#
#   cmake -DSTYLE=page.css -DSCRIPT=page.js -DOUTPUT=fleet_page_assets.cpp -P embed_page.cmake
#
# Each file becomes a byte array (no raw string's delimiter to collide with)
# and its SHA-256 in base64, as a CSP source expression names it: the page
# then runs this script and no other, even if a text slipped through unescaped.

# The base64 of a hex string (an even number of digits).
function(hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" digits)
  set(result "")
  set(at 0)
  while(at LESS digits)
    math(EXPR left "${digits} - ${at}")
    if(left GREATER_EQUAL 6)
      set(take 6)
    else()
      set(take ${left})
    endif()
    string(SUBSTRING "${hex}" ${at} ${take} group)
    # A short last group is padded with zero bytes, then with '='.
    math(EXPR bytes "${take} / 2")
    if(bytes EQUAL 1)
      set(group "${group}0000")
    elseif(bytes EQUAL 2)
      set(group "${group}00")
    endif()
    math(EXPR value "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 char)
      string(APPEND result "${char}")
    endforeach()
    if(bytes EQUAL 1)
      string(REGEX REPLACE "..$" "==" result "${result}")
    elseif(bytes EQUAL 2)
      string(REGEX REPLACE ".$" "=" result "${result}")
    endif()
    math(EXPR at "${at} + ${take}")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(embed file name out)
  file(READ "${file}" text)
  # The page holds the file inside a <style> or <script> element: a closing
  # tag in it would end the element early.
  string(TOLOWER "${text}" lower)
  string(FIND "${lower}" "</s" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${file}: holds \"</s\", which would end its element in the page")
  endif()
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  file(SHA256 "${file}" digest)
  hex_to_base64("${digest}" hash)
  set(${out} "const char k${name}Bytes[] = {${bytes}};
const std::string_view k${name}(k${name}Bytes, sizeof k${name}Bytes);
const std::string_view k${name}Hash = \"sha256-${hash}\";
" PARENT_SCOPE)
endfunction()

embed("${STYLE}" PageStyle style)
embed("${SCRIPT}" PageScript script)
file(WRITE "${OUTPUT}" "// Made by cmake/embed_page.cmake from ${STYLE} and ${SCRIPT}: do not edit.
#include \"sim/fleet/fleet_page_assets.h\"

namespace sim::fleet {
${style}${script}}  // namespace sim::fleet
")
