; dspcal's Windows installer, built on Linux by scripts/package.sh with makensis:
;   makensis -DVERSION=1.0.0 -DSOURCE=<program folder> -DICON=<dspcal.ico> -DOUTFILE=<setup.exe> dspcal.nsi
; SOURCE holds what the zip holds: dspcal.exe, dspctl.exe, logo.bmp and ru\dspcal.mo.
;
; The program goes under Program Files, for every user of the machine. Program Files is not a user's to
; write to, so the Start-menu shortcut starts the program with --user-folder: it makes the user's own
; working folder, %LOCALAPPDATA%\dspcal, on first start with the catalogue and logo in it, and works there
; (settings, port.out, the calibration journal). The uninstaller takes back only what was installed; the
; users' working folders stay.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef VERSION | SOURCE | ICON | OUTFILE
  !error "VERSION, SOURCE, ICON and OUTFILE must be defined (-D)"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\dspcal"

Name "dspcal ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\dspcal"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ShowInstDetails show
; A file that cannot be replaced (the program still running) stops the install rather than leaving a mix of
; two versions.
AllowSkipFiles off
ShowUninstDetails show

; The installer speaks the system's language where it can: Russian or English.
LoadLanguageFile "${NSISDIR}\Contrib\Language files\English.nlf"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\Russian.nlf"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "dspcal"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${SOURCE}\dspcal.exe"
  File "${SOURCE}\dspctl.exe"
  File "${SOURCE}\logo.bmp"
  SetOutPath "$INSTDIR\ru"
  File "${SOURCE}\ru\dspcal.mo"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut's working folder is the user's own local application data folder, expanded for whoever
  ; starts it; it always exists, while its dspcal folder is made by the program on first start.
  StrCpy $OUTDIR "%LOCALAPPDATA%"
  CreateShortCut "$SMPROGRAMS\dspcal.lnk" "$INSTDIR\dspcal.exe" "--user-folder" "$INSTDIR\dspcal.exe" 0
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "dspcal"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\dspcal.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\dspcal.lnk"
  ; File by file, never the whole folder: it may have been pointed at a folder holding other things.
  Delete "$INSTDIR\dspcal.exe"
  Delete "$INSTDIR\dspctl.exe"
  Delete "$INSTDIR\logo.bmp"
  Delete "$INSTDIR\ru\dspcal.mo"
  RMDir "$INSTDIR\ru"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
