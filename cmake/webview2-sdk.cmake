# The vendor's WebView2 SDK (NuGet package Microsoft.Web.WebView2): its WebView2.h and its x64
# WebView2Loader.dll, which PelsorManager.exe carries. scripts/webview2-sdk restores exactly this
# version into the build cache and checks the package against this SHA-512 (base64, as NuGet
# writes it); nothing of the package is kept in the repository.
set(PELSOR_WEBVIEW2_VERSION 1.0.4314.35)
set(PELSOR_WEBVIEW2_SHA512 cOaiVqP3BmQHMnxGpZzANM22tUXgycrisyJHjIGNzIaMsm8iXj7Kx+ceYg+RbYwJtzT009qfcFTocvVLY+ekMw==)

# The package folder (holding build/native): the cache variable, else the environment's
# PELSOR_WEBVIEW2_SDK, else where scripts/webview2-sdk puts it.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(webview2_cache $ENV{XDG_CACHE_HOME})
else()
  set(webview2_cache $ENV{HOME}/.cache)
endif()
set(webview2_default ${webview2_cache}/pelsor-build/webview2/microsoft.web.webview2/${PELSOR_WEBVIEW2_VERSION})
if(DEFINED ENV{PELSOR_WEBVIEW2_SDK} AND NOT "$ENV{PELSOR_WEBVIEW2_SDK}" STREQUAL "")
  set(webview2_default $ENV{PELSOR_WEBVIEW2_SDK})
endif()
set(PELSOR_WEBVIEW2_SDK ${webview2_default} CACHE PATH
  "The folder of the NuGet package Microsoft.Web.WebView2 ${PELSOR_WEBVIEW2_VERSION} (holding build/native)")

set(PELSOR_WEBVIEW2_INCLUDE ${PELSOR_WEBVIEW2_SDK}/build/native/include)
set(PELSOR_WEBVIEW2_LOADER ${PELSOR_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
if(NOT EXISTS ${PELSOR_WEBVIEW2_INCLUDE}/WebView2.h OR NOT EXISTS ${PELSOR_WEBVIEW2_LOADER})
  message(FATAL_ERROR
    "The WebView2 SDK is missing: ${PELSOR_WEBVIEW2_SDK} holds no build/native/include/WebView2.h and "
    "build/native/x64/WebView2Loader.dll.\n"
    "Run scripts/webview2-sdk (it needs the .NET SDK's `dotnet` to restore the NuGet package "
    "Microsoft.Web.WebView2 ${PELSOR_WEBVIEW2_VERSION}), or give the folder of that package, unpacked, "
    "as PELSOR_WEBVIEW2_SDK=<folder> (environment or -D).")
endif()

# The runtime version this SDK is made for, as the SDK's own default environment options give it
# (its WebView2EnvironmentOptions.h needs WRL, which mingw lacks, so the value is read out here).
file(STRINGS ${PELSOR_WEBVIEW2_INCLUDE}/WebView2EnvironmentOptions.h webview2_target_line
  REGEX "^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
string(REGEX MATCH "[0-9][0-9.]+" PELSOR_WEBVIEW2_TARGET_VERSION "${webview2_target_line}")
if(NOT PELSOR_WEBVIEW2_TARGET_VERSION)
  message(FATAL_ERROR "No CORE_WEBVIEW_TARGET_PRODUCT_VERSION in ${PELSOR_WEBVIEW2_INCLUDE}/WebView2EnvironmentOptions.h")
endif()
