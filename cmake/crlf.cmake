# cmake -DIN=FILE -DOUT=FILE [-DBOM=ON] -P crlf.cmake: copies IN to OUT with CR LF line ends, as
# Windows programs such as Notepad expect them; with BOM, behind a UTF-8 byte-order mark, without
# which Notepad before Windows 10 takes the text for the ANSI code page.
file(READ ${IN} content)
string(REPLACE "\r\n" "\n" content "${content}")
string(REPLACE "\n" "\r\n" content "${content}")
if(BOM)
  string(ASCII 239 187 191 mark)
  string(PREPEND content "${mark}")
endif()
file(WRITE ${OUT} "${content}")
