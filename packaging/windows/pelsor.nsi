; The Windows installer of the settings manager: per user, without administrator rights, into
; %LOCALAPPDATA%\Programs\Pelsor, with a Start-menu shortcut and an uninstaller that Windows'
; "Apps" list knows. scripts/package windows builds it with
;   makensis -DVERSION=<version> -DBINDIR=<folder of the .exe files> -DICON=<pelsor.ico> -DOUTDIR=<output folder> pelsor.nsi
; A silent install or removal: PelsorSetup-<version>.exe /S, uninstall.exe /S.
Unicode true
Target amd64-unicode

!ifndef VERSION | BINDIR | ICON | OUTDIR
  !error "VERSION, BINDIR, ICON and OUTDIR are given by scripts/package windows"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pelsor"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "Pelsor"
OutFile "${OUTDIR}\PelsorSetup-${VERSION}.exe"
Icon "${ICON}"
UninstallIcon "${ICON}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Pelsor"
SetCompressor /SOLID lzma
ManifestDPIAware true
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1042 "ProductName" "Pelsor"
VIAddVersionKey /LANG=1042 "FileDescription" "Pelsor 설치"
VIAddVersionKey /LANG=1042 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "LegalCopyright" "the Pelsor developers"

LoadLanguageFile "${NSISDIR}\Contrib\Language files\Korean.nlf"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Pelsor"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${BINDIR}\PelsorManager.exe"
  File "${BINDIR}\pelsor-cmd.exe"
  ; The licence notices of the libraries the programs carry.
  File "${BINDIR}\THIRD-PARTY-NOTICES.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Pelsor.lnk" "$INSTDIR\PelsorManager.exe" "" "$INSTDIR\PelsorManager.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Pelsor"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\PelsorManager.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; What the manager made for itself: the web view's profile and the WebView2 loader it puts there.
  ; First, so that it is gone once the program folder is.
  RMDir /r "$LOCALAPPDATA\Pelsor"
  Delete "$INSTDIR\PelsorManager.exe"
  Delete "$INSTDIR\pelsor-cmd.exe"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Pelsor.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The start-with-Windows entry would name a program that is gone. The settings in
  ; %USERPROFILE%\.pelsor stay: they are the user's.
  DeleteRegValue HKCU "${RUN_KEY}" "Pelsor"
SectionEnd
