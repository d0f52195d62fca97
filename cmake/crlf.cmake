# cmake -DIN=FILE -DOUT=FILE -P crlf.cmake: copies IN to OUT with CR LF line ends, as Windows
# programs such as Notepad expect them.
file(READ ${IN} content)
string(REPLACE "\r\n" "\n" content "${content}")
string(REPLACE "\n" "\r\n" content "${content}")
file(WRITE ${OUT} "${content}")
