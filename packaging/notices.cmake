# The licence notices of the libraries the programs carry, read where they are kept on this
# machine: the copyright files of Debian's packages (the libraries' own sources for the Windows
# build come from the same packages) and the WebView2 NuGet package. Nothing of them is copied
# into the repository.

# A file the notices are read from. It must be there: a licence left out would ship the programs
# without it. A change of it configures the build again.
function(pelsor_notice_file file out)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: the licence notices need it (scripts/deps installs its package)")
  endif()
  file(READ ${file} text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The copyright file of Debian package `package`.
function(pelsor_debian_copyright package out)
  pelsor_notice_file(/usr/share/doc/${package}/copyright text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The copyright holders of the package's main "Files: *" paragraph, one per line.
function(pelsor_debian_holders package out)
  pelsor_debian_copyright(${package} text)
  string(REGEX MATCH "\nFiles: +\\*\nCopyright: +([^\n]*(\n[ \t]+[^\n]*)*)" found "${text}")
  if(NOT found)
    message(FATAL_ERROR "the copyright file of ${package} has no Files: * paragraph with its holders")
  endif()
  string(REGEX REPLACE "\n[ \t]+" "\n" holders "${CMAKE_MATCH_1}")
  set(${out} "${holders}" PARENT_SCOPE)
endfunction()

# The package's stand-alone licence paragraph "License: <name>" with its text, as written there
# (every line of the text indented by one space, empty lines as " .").
function(pelsor_debian_license package name out)
  pelsor_debian_copyright(${package} text)
  string(REGEX MATCH "\nLicense: +${name}\n( [^\n]*\n?)+" found "\n${text}")
  if(NOT found)
    message(FATAL_ERROR "the copyright file of ${package} has no text of the licence ${name}")
  endif()
  string(STRIP "${found}" found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# A plain text as the body of a copyright-file paragraph: every line indented by one space, empty
# lines written as " .".
function(pelsor_license_body text out)
  string(REGEX REPLACE "[ \t\r]+\n" "\n" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  foreach(pass 1 2)  # twice: the first pass skips every second of several empty lines in a row
    string(REPLACE "\n \n" "\n .\n" text "${text}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
