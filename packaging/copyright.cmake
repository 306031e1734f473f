# Writes the Debian package's copyright file (machine-readable format 1.0): copyright.in, with the SIL Open Font
# Licence of the fonts built into the program taken from the licence file that comes with them in the front end.
#   cmake -DTEMPLATE=<copyright.in> -DOFL=<dist>/fonts/Inter-OFL.txt -DOUT=<file>
#         -DCOMPANION_PACKAGE_NAME=<name> -DCOMPANION_AUTHORS=<authors> -P copyright.cmake
file(READ "${OFL}" text)
# The licence follows the font's own copyright line and a blank line.
string(FIND "${text}" "\n\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no licence text after the copyright line in ${OFL}")
endif()
math(EXPR at "${at} + 2")
string(SUBSTRING "${text}" ${at} -1 text)
string(STRIP "${text}" text)
string(REGEX REPLACE "[ \t\r]+\n" "\n" text "${text}")
# A paragraph's text lines start with a blank; an empty line is written " .".
while(text MATCHES "\n\n")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
endwhile()
string(REPLACE "\n" "\n " text "${text}")
set(COMPANION_OFL_TEXT " ${text}")
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
