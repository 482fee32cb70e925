; The per-user Windows installer: no administrator rights, installs under the user's own programs folder, so the
; launcher running as that user can later remove itself, its uninstaller and its registration.
; The launcher updates itself: INSTDIR\emberhollow.exe is the stub, which starts the version that
; INSTDIR\launcher-versions.json names from its folder INSTDIR\app-VERSION; later versions arrive beside it.
; build-installer.cmake writes ${GENERATED}\defines.nsh (version, size, paths) and the two file lists, then
; compiles this script; it is not meant to be compiled by hand.

Unicode true
!include "${GENERATED}\defines.nsh"

; Debian's makensis has the 64-bit stubs, the Windows NSIS download has only the 32-bit ones. A 32-bit installer
; writes the same per-user folders and HKCU key (HKCU's Uninstall key is not redirected), so either works on
; 64-bit Windows; the 64-bit one is what the tests run under a 64-bit-only Wine.
!if /FileExists "${NSISDIR}\Stubs\lzma_solid-amd64-unicode"
  Target amd64-unicode
!else
  !echo "No amd64-unicode stubs in ${NSISDIR}\Stubs: building a 32-bit installer"
!endif
SetCompressor /SOLID lzma

!define APP Emberhollow
!define EXE emberhollow.exe
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Emberhollow"
!define UNINSTALLER "Uninstall.exe"
!define LAUNCHER_WAIT_SECONDS 30

RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS Win10
Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "${APP}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP} launcher setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

; The uninstaller is written at install time from inside the installer; this signs it before it is packed in.
!ifdef UNINSTALL_SIGN_COMMAND
  !uninstfinalize '${UNINSTALL_SIGN_COMMAND} "%1"' = 0
!endif

!include MUI2.nsh
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${APP}"
!insertmacro MUI_PAGE_FINISH

; Players must know before they confirm what goes and what stays.
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Removes the ${APP} launcher from the folder below, its Start-menu entry, its \
desktop shortcut and its cache and log ($LOCALAPPDATA\${APP}\cache).$\r$\nKept: your settings in \
$APPDATA\${APP} and the game folder with the game client."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The launcher starts the uninstaller and quits; until it has quit the stub, which waits for it, cannot be deleted or
; replaced. Deleting it is the test: the error flag stays clear when it is gone or was never there.
!macro WAIT_FOR_LAUNCHER_FUNCTION prefix
Function ${prefix}WaitForLauncher
  StrCpy $0 0
  try:
    ClearErrors
    Delete "$INSTDIR\${EXE}"
    IfErrors 0 done
    IntOp $0 $0 + 1
    IntCmp $0 ${LAUNCHER_WAIT_SECONDS} ask 0 ask
    DetailPrint "${APP} is still running; waiting for it to close..."
    Sleep 1000
    Goto try
  ask:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${APP} is still running. Close it and choose Retry." \
      /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Abort "${APP} is still running; nothing was changed."
  retry:
    StrCpy $0 0
    Goto try
  done:
FunctionEnd
!macroend
!insertmacro WAIT_FOR_LAUNCHER_FUNCTION ""
!insertmacro WAIT_FOR_LAUNCHER_FUNCTION "un."

Section "${APP}" SecLauncher
  SectionIn RO
  Call WaitForLauncher
  !include /CHARSET=UTF8 "${GENERATED}\install-files.nsh"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${ESTIMATED_SIZE_KB}
SectionEnd

Section "Uninstall"
  Call un.WaitForLauncher
  ; Exactly the files this installer put here, then their folders when empty: the folder may hold other things.
  !include /CHARSET=UTF8 "${GENERATED}\uninstall-files.nsh"
  ; What the launcher made since, all of it its own: the versions it fetched, what an interrupted download left
  ; (app-1.5.0.partial, app-1.5.0.zip), the marker it writes beside itself, the record it replaced.
  FindFirst $2 $3 "$INSTDIR\app-*"
  app_entry:
    StrCmp $3 "" app_entries_done
    IfFileExists "$INSTDIR\$3\*.*" 0 app_file
      RMDir /r "$INSTDIR\$3"
      Goto app_next
    app_file:
      Delete "$INSTDIR\$3"
    app_next:
    FindNext $2 $3
    Goto app_entry
  app_entries_done:
  FindClose $2
  Delete "$INSTDIR\launcher-versions.json.new"
  ; The marker a launcher from before the stub wrote beside itself.
  Delete "$INSTDIR\${APP}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$DESKTOP\${APP}.lnk"
  ; The cache and log are the launcher's alone; the settings beside them in $APPDATA stay.
  RMDir /r "$LOCALAPPDATA\${APP}\cache"
  RMDir "$LOCALAPPDATA\${APP}"
  ; Created for the default folder when this was the first per-user program.
  RMDir "$LOCALAPPDATA\Programs"

  ; Another copy installed elsewhere since owns the entry now.
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $1 "$INSTDIR" 0 +2
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Created by the install when no other per-user program had registered one.
  DeleteRegKey /ifempty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
SectionEnd
