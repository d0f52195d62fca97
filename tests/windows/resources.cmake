# cmake -DEXE=durk.exe -DOBJDUMP=objdump -DVERSION=x.y.z -P resources.cmake: checks that EXE
# carries its version information and its application manifest as resources, with the
# project's version and the manifest's settings in them.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${EXE}")
endif()
# The resource types at the top of the tree: 16 the version information, 24 the manifest,
# each with the ID 1 that Windows looks for.
foreach(type 000010 000018)
  if(NOT headers MATCHES "\n[0-9a-f]+   Entry: ID: 0x${type}, Value: 0x8[0-9a-f]+\n[0-9a-f]+    Name Table:[^\n]*\n[0-9a-f]+     Entry: ID: 0x000001,")
    message(FATAL_ERROR "${EXE} has no resource of type 0x${type} with ID 1")
  endif()
endforeach()

# The version information's keys and values, in UTF-16, in the order they are written.
string(REPLACE "." "\\." version "${VERSION}")
file(STRINGS ${EXE} fields ENCODING UTF-16LE
     REGEX "^(FileVersion|ProductVersion|ProductName|OriginalFilename|LegalCopyright|${version}|DURK|durk\\.exe|Copyright .*)$")
set(expected FileVersion ${VERSION} LegalCopyright
             "Copyright (c) 2026 The DURK developers. MIT License." OriginalFilename durk.exe
             ProductName DURK ProductVersion ${VERSION})
if(NOT fields STREQUAL expected)
  message(FATAL_ERROR "The version information of ${EXE} holds ${fields}, not ${expected}")
endif()

file(STRINGS ${EXE} manifest REGEX "longPathAware|supportedOS|requestedExecutionLevel")
foreach(expected "<longPathAware [^>]*>true</longPathAware>"
                 "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"
                 "<requestedExecutionLevel level=\"asInvoker\"")
  if(NOT manifest MATCHES "${expected}")
    message(FATAL_ERROR "The manifest of ${EXE} lacks ${expected}")
  endif()
endforeach()
message(STATUS "${EXE}: version ${VERSION} and the manifest are in its resources")
