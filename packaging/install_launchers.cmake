# Run by `cmake --install`: writes the desktop entry and the user units with the absolute paths of the prefix
# being installed to, then installs them as any other file (so DESTDIR and the install manifest hold).
#
# Inputs (set by the install rule before this runs): VARNEL_TEMPLATES, VARNEL_WORK, VARNEL_APP_ID,
# VARNEL_BINDIR, VARNEL_HELPERS_DIR, VARNEL_APPLICATIONS_DIR, VARNEL_UNITS_DIR.

get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)

# An install folder as an absolute path: relative ones lie under the prefix.
function(varnel_under_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# A path as one argument of a desktop entry's Exec key: quoted when it holds a reserved character, "%"
# doubled, and the value's own backslash escape on top.
function(varnel_exec_argument out path)
  set(text "${path}")
  if(text MATCHES "[^A-Za-z0-9/._+,:=@-]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" text "${text}")
    set(text "\"${text}\"")
  endif()
  string(REPLACE "%" "%%" text "${text}")
  string(REPLACE "\\" "\\\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A value as one word of a systemd unit line: quoted when it holds anything but plain path characters, with
# systemd's "%" specifiers and "$" variables kept literal.
function(varnel_unit_word out value)
  set(text "${value}")
  string(REPLACE "%" "%%" text "${text}")
  string(REPLACE "$" "$$" text "${text}")
  if(text MATCHES "[^A-Za-z0-9/._+,:=@%$-]")
    string(REGEX REPLACE "([\"\\\\])" "\\\\\\1" text "${text}")
    set(text "\"${text}\"")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

varnel_under_prefix(bindir "${VARNEL_BINDIR}")
varnel_under_prefix(helpers "${VARNEL_HELPERS_DIR}")
set(program "${bindir}/varnel-desktop")

varnel_exec_argument(VARNEL_EXEC "${program}")
varnel_unit_word(VARNEL_UNIT_PROGRAM "${program}")
foreach(helper stt title clean)
  string(TOUPPER "${helper}" name)
  varnel_unit_word(VARNEL_UNIT_${name}_BIN "VARNEL_${name}_BIN=${helpers}/varnel-${helper}")
endforeach()

# Written to a folder of this prefix's own in the build tree (so that installs to two prefixes never share a
# file), and removed once installed.
string(MD5 key "${prefix}")
set(work "${VARNEL_WORK}/${key}")
configure_file("${VARNEL_TEMPLATES}/${VARNEL_APP_ID}.desktop.in" "${work}/${VARNEL_APP_ID}.desktop" @ONLY)
configure_file("${VARNEL_TEMPLATES}/varnel-agent.service.in" "${work}/varnel-agent.service" @ONLY)
configure_file("${VARNEL_TEMPLATES}/varnel-server.service.in" "${work}/varnel-server.service" @ONLY)

varnel_under_prefix(applications "${VARNEL_APPLICATIONS_DIR}")
varnel_under_prefix(units "${VARNEL_UNITS_DIR}")
file(INSTALL DESTINATION "${applications}" TYPE FILE FILES "${work}/${VARNEL_APP_ID}.desktop")
file(INSTALL DESTINATION "${units}" TYPE FILE FILES "${work}/varnel-agent.service" "${work}/varnel-server.service")
file(REMOVE_RECURSE "${work}")
