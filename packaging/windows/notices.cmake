# THIRD-PARTY-NOTICES.txt, which the Windows installer puts beside the programs: the licence
# notices of every library the Windows programs carry, each as its source gives it (the copyright
# files of the Debian packages whose sources the Windows libraries are built from, the licence
# files of the WebView2 NuGet package and of the fonts). GoogleTest is in the test programs only.
include(${CMAKE_SOURCE_DIR}/packaging/notices.cmake)

set(notices_file ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
set(rule "================================================================================")

# Appends one library's section: its name, what it is for, where the text comes from, the text.
function(pelsor_notice_section title about source text)
  string(APPEND notices "\n\n${rule}\n${title}\n${rule}\n${about}\nFrom ${source}:\n\n${text}")
  set(notices "${notices}" PARENT_SCOPE)
endfunction()

set(notices "Pelsor (PelsorManager.exe, pelsor-cmd.exe): licence notices of the libraries the programs carry.

Both programs carry RE2 (BSD-3-Clause), simdjson (Apache-2.0), toml++ (MIT), nlohmann/json (MIT)
and the mingw-w64 runtime (ZPL-2.1 and others, below), linked into them, and GCC's libstdc++ and
libgcc (GPL-3.0 with the GCC Runtime Library Exception 3.1, which asks for no notice).
PelsorManager.exe also carries the Pretendard fonts (SIL Open Font License 1.1) and Microsoft's
WebView2Loader.dll (Microsoft's licence, below), which it puts into %LOCALAPPDATA%\\Pelsor at start.")

foreach(entry "RE2|libre2-dev|regular expressions (deny-list patterns)"
              "simdjson|libsimdjson-dev|checking the JSON records of the run logs"
              "toml++|libtomlplusplus-dev|hosts.toml and manager.toml"
              "nlohmann/json|nlohmann-json3-dev|the commands' JSON"
              "mingw-w64 runtime|mingw-w64-x86-64-dev|the C runtime and threads of the Windows programs")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 title)
  list(GET entry 1 package)
  list(GET entry 2 about)
  pelsor_debian_copyright(${package} text)
  pelsor_notice_section("${title}" "Used for: ${about}." "the Debian package ${package} (/usr/share/doc/${package}/copyright)" "${text}")
  if(package STREQUAL "libsimdjson-dev")
    # Windows has no /usr/share/common-licenses, to which that file points: the licence in full.
    pelsor_notice_file(/usr/share/common-licenses/Apache-2.0 apache)
    string(APPEND notices "\nThe Apache License 2.0 in full (/usr/share/common-licenses/Apache-2.0):\n\n${apache}")
  endif()
endforeach()

pelsor_notice_file(${CMAKE_SOURCE_DIR}/ui/fonts/LICENSE.txt font_license)
pelsor_notice_section("Pretendard" "The fonts of the settings page (Regular and SemiBold), in PelsorManager.exe."
  "the npm package pretendard (ui/fonts/LICENSE.txt)" "${font_license}")

pelsor_notice_file(${PELSOR_WEBVIEW2_SDK}/LICENSE.txt webview2_license)
pelsor_notice_file(${PELSOR_WEBVIEW2_SDK}/NOTICE.txt webview2_notice)
pelsor_notice_section("WebView2 loader (Microsoft.Web.WebView2 ${PELSOR_WEBVIEW2_VERSION})"
  "WebView2Loader.dll, which PelsorManager.exe carries to reach the Microsoft Edge WebView2 runtime."
  "the NuGet package Microsoft.Web.WebView2 (LICENSE.txt and NOTICE.txt)" "${webview2_license}\n\n${webview2_notice}")

# Line ends as Windows writes them, for Notepad of older Windows 10.
string(REPLACE "\r\n" "\n" notices "${notices}\n")
string(REPLACE "\n" "\r\n" notices "${notices}")
file(WRITE ${notices_file} "${notices}")
