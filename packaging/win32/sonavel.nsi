; The installer of out_sonavel.dll: finds the player's folder (its own
; registry entries, then the usual install locations; the user can change it),
; copies the module into its Plugins folder and registers an uninstaller that
; removes the module and, if the user agrees, the settings key.
;
;   makensis -DDLL=out_sonavel.dll -DLICENSE_FILE=LICENSE -DOUTFILE=setup.exe sonavel.nsi
;
; Silent use: setup.exe /S [/D=C:\path\to\player] (the player's folder, not
; its Plugins folder; /D must come last and takes no quotes). The uninstaller,
; Plugins\uninstall_sonavel.exe, takes /S, and /REMOVESETTINGS to remove the
; settings key without asking.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!ifndef DLL | LICENSE_FILE | OUTFILE
  !error "DLL, LICENSE_FILE and OUTFILE must be defined"
!endif
!define PRODUCT "Tamberlin Sonavel v1.00"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Sonavel"
!define SETTINGS_KEY "SOFTWARE\Tamberlin\Sonavel"
!define UNINSTALLER "uninstall_sonavel.exe"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; Empty until .onInit has looked for the player (or /D= named a folder).
InstallDir ""
BrandingText "${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!define MUI_ABORTWARNING
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup will install the output module into the Plugins folder of the media player in the folder below. To use another player installation, click Browse and select its folder (the one that holds its Plugins folder)."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "The player's folder"
!define MUI_FINISHPAGE_TEXT "${PRODUCT} has been installed into the player's Plugins folder.$\r$\n$\r$\nStart the player and choose $\"${PRODUCT}$\" as its output module in the preferences for output plug-ins."
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "1.0.0.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "Sonavel"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "Tamberlin"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "1.00"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "See LICENSE"

; $0 = the folder, if it holds a player installation (a Plugins folder).
!macro TryPlayerFolder folder
  ${If} $INSTDIR == ""
  ${AndIf} ${FileExists} "${folder}\Plugins\*.*"
    StrCpy $INSTDIR "${folder}"
  ${EndIf}
!macroend

Function .onInit
  ${If} $INSTDIR != ""
    Return  ; /D= on the command line
  ${EndIf}
  ; The player's own records: the folder it keeps under its key, then its
  ; uninstaller's location.
  ReadRegStr $0 HKCU "Software\Winamp" ""
  !insertmacro TryPlayerFolder $0
  ReadRegStr $0 HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Winamp" "UninstallString"
  ${If} $0 != ""
    StrCpy $1 $0 1
    ${If} $1 == '"'
      StrCpy $0 $0 "" 1
      StrCpy $0 $0 -1
    ${EndIf}
    ${GetParent} $0 $0
    !insertmacro TryPlayerFolder $0
  ${EndIf}
  !insertmacro TryPlayerFolder "$PROGRAMFILES\Winamp"
  !insertmacro TryPlayerFolder "$PROGRAMFILES64\Winamp"
  !insertmacro TryPlayerFolder "$LOCALAPPDATA\Programs\Winamp"
  ${If} $INSTDIR == ""
    StrCpy $INSTDIR "$PROGRAMFILES\Winamp"
  ${EndIf}
FunctionEnd

; Next stays disabled until the folder holds a Plugins folder.
Function .onVerifyInstDir
  ${IfNot} ${FileExists} "$INSTDIR\Plugins\*.*"
    Abort
  ${EndIf}
FunctionEnd

Section "Output module"
  ${IfNot} ${FileExists} "$INSTDIR\Plugins\*.*"
    MessageBox MB_OK|MB_ICONEXCLAMATION "No media player was found in $INSTDIR (it has no Plugins folder). Run Setup again and choose the player's folder." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  SetOutPath "$INSTDIR\Plugins"
  File "/oname=out_sonavel.dll" "${DLL}"
  WriteUninstaller "$INSTDIR\Plugins\${UNINSTALLER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} (output module)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "1.00"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tamberlin"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR\Plugins"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Plugins\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Plugins\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The uninstaller lives in the Plugins folder: $INSTDIR is that folder.
Section "Uninstall"
  Delete "$INSTDIR\out_sonavel.dll"
  ${If} ${FileExists} "$INSTDIR\out_sonavel.dll"
    MessageBox MB_OK|MB_ICONEXCLAMATION "out_sonavel.dll could not be removed: close the player and run the uninstaller again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    StrCpy $1 yes
  ${Else}
    StrCpy $1 no
    MessageBox MB_YESNO|MB_ICONQUESTION "Remove the Sonavel settings as well (HKEY_CURRENT_USER\${SETTINGS_KEY})?" /SD IDNO IDNO keep
    StrCpy $1 yes
    keep:
  ${EndIf}
  ${If} $1 == yes
    DeleteRegKey HKCU "${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKCU "SOFTWARE\Tamberlin"
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
SectionEnd
