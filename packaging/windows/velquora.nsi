; The Windows installer: one program, the DLLs beside it (its FFmpeg decoder
; module and FFmpeg's libraries), its readme and the uninstaller, for the
; current user (no administrator rights), with a Start-menu shortcut.
; makensis -DARCH=32|64 -DEXE=... -DLIBRARIES=... -DREADME=... -DICON=... -DOUTFILE=... velquora.nsi
; LIBRARIES: a file defining the macros InstallLibraries and
; UninstallLibraries, a File and a Delete line for each DLL
; (packaging/make_dist.sh writes it).
Unicode true
!ifndef ARCH | EXE | LIBRARIES | README | ICON | OUTFILE
  !error "define ARCH, EXE, LIBRARIES, README, ICON and OUTFILE"
!endif
!include "${LIBRARIES}"
!if ${ARCH} == 64
  ; The 64-bit program gets a 64-bit installer: it cannot start on 32-bit
  ; Windows, so neither can its installer.
  Target amd64-unicode
!else if ${ARCH} != 32
  !error "ARCH is 32 or 64"
!endif

!define VERSION "1.0.0"
; The program's names (form/names.h): the English one is the window title.
!define NAME_EN "Velquora Music Player"
!define NAME_ZH "Velquora播放器"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velquora"
!define SHORTCUT "$SMPROGRAMS\${NAME_ZH}.lnk"

; The pages speak Chinese, so they say the Chinese name.
Name "${NAME_ZH}"
BrandingText "${NAME_ZH} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Velquora"
SetCompressor /SOLID lzma
Icon "${ICON}"
UninstallIcon "${ICON}"
ShowInstDetails show
ShowUninstDetails show

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\velquora.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; Chinese only, whatever the language of the system: the program it installs
; speaks nothing else.
!insertmacro MUI_LANGUAGE "SimpChinese"
; In the face of Windows' own Chinese UI (Windows 8 on), not the language
; file's 宋体; where the face is missing Windows substitutes one. (Under Wine
; the face must be mapped onto a CJK font of the host, or the text is boxes:
; the package test's prefix maps it, tests/e2e/wine_fonts.py.)
SetFont /LANG=${LANG_SIMPCHINESE} "Microsoft YaHei UI" 9

!include "FileFunc.nsh"

; The installer's own version resource.
VIProductVersion "1.0.0.0"
VIFileVersion "1.0.0.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${NAME_EN}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "1.0.0.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "1.0.0.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${NAME_ZH}安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "Velquora"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "Velquora"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  File "/oname=velquora.exe" "${EXE}"
  !insertmacro InstallLibraries
  File "/oname=README.txt" "${README}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\velquora.exe" "" "$INSTDIR\velquora.exe" 0
  ; Listed under the user's installed programs.
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${NAME_ZH}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\velquora.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "Velquora"
  WriteRegStr HKCU "${UNINST_KEY}" "URLInfoAbout" "https://www.velquora.com"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ; What the installed files take, in KB, as "Apps & features" shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

; Exactly what the installer wrote: the folder goes only if nothing else is
; left in it.
Section "Uninstall"
  Delete "$INSTDIR\velquora.exe"
  !insertmacro UninstallLibraries
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd
