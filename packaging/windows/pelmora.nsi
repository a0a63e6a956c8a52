; The Windows installer: makensis -DVERSION=1.0.0 -DSTAGE=<the zip's folder>
;   -DFILES=<files.nsh> -DICON=<pelmora.ico> -DOUTFILE=<setup.exe> pelmora.nsi
; FILES lists the staged files, one `!insertmacro StagedFile FOLDER NAME` a
; line (FOLDER "." for the top one): the same list installs and uninstalls.
;
; Without administrator rights it installs for the current user
; (%LOCALAPPDATA%\Programs\Pelmora, HKEY_CURRENT_USER); run elevated, for
; all users (Program Files, HKEY_LOCAL_MACHINE). /CurrentUser and /AllUsers
; choose; /S installs and uninstalls silently. It takes no file type's
; default: .html, .htm, .shtml and .css only gain Pelmora under "Open with".
; The uninstaller leaves the user's settings (HKCU\Software\Quorvane\Pelmora).

Unicode true
Target amd64-unicode ; the programs are 64-bit, so is their installer
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh

!define APP Pelmora
!define COMPANY Quorvane
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define PROGID "Quorvane.Pelmora.Page"
!define APP_KEY "Software\Classes\Applications\pelmora.exe"

Name "${APP}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 ProductName "${APP}"
VIAddVersionKey /LANG=0 CompanyName "${COMPANY}"
VIAddVersionKey /LANG=0 FileDescription "${APP} ${VERSION} Setup"
VIAddVersionKey /LANG=0 FileVersion "${VERSION}"
VIAddVersionKey /LANG=0 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 LegalCopyright "Copyright (C) 2026 ${COMPANY}. All rights reserved."

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles
LicenseData "${STAGE}/LICENSE.txt"

Var AllUsers ; 1: for all users

!macro OpenWith EXT
  WriteRegNone SHCTX "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}"
!macroend

; Removes a key that holds neither values nor subkeys (another program's
; entries in it stay).
Function un.deleteKeyIfEmpty
  Exch $0
  Push $1
  EnumRegKey $1 SHCTX $0 0
  ${If} $1 == ""
    EnumRegValue $1 SHCTX $0 0 ; "" also for the unnamed value
    ${If} $1 == ""
      ClearErrors
      ReadRegStr $1 SHCTX $0 ""
      ${If} ${Errors}
        DeleteRegKey SHCTX $0
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

!macro un.OpenWith EXT
  DeleteRegValue SHCTX "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}"
  Push "Software\Classes\${EXT}\OpenWithProgids"
  Call un.deleteKeyIfEmpty
  Push "Software\Classes\${EXT}"
  Call un.deleteKeyIfEmpty
!macroend

; Chooses the scope: all users when elevated (or asked with /AllUsers),
; else the current user.
!macro ChooseScope UN
Function ${UN}chooseScope
  UserInfo::GetAccountType
  Pop $0
  StrCpy $AllUsers 0
  ${If} $0 == "Admin"
    StrCpy $AllUsers 1
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/CurrentUser" $2
  ${IfNot} ${Errors}
    StrCpy $AllUsers 0
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/AllUsers" $2
  ${IfNot} ${Errors}
    ${If} $0 != "Admin"
      MessageBox MB_ICONSTOP|MB_OK "Installing or removing ${APP} for all users needs administrator rights." /SD IDOK
      Quit
    ${EndIf}
    StrCpy $AllUsers 1
  ${EndIf}
  ${If} $AllUsers == 1
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd
!macroend
!insertmacro ChooseScope ""
!insertmacro ChooseScope "un."

; The registry root of the scope: SHCTX follows SetShellVarContext.
Function .onInit
  SetRegView 64
  Call chooseScope
  ${If} $AllUsers == 1
    StrCpy $INSTDIR "$PROGRAMFILES64\${APP}"
  ${EndIf}
FunctionEnd

Section "Install"
  !macro StagedFile FOLDER NAME
    SetOutPath "$INSTDIR\${FOLDER}"
    File "${STAGE}/${FOLDER}/${NAME}"
  !macroend
  !include "${FILES}"
  !macroundef StagedFile
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\pelmora.exe" "" "$INSTDIR\pelmora.exe" 0

  ; "Open with" for the types the Open dialog lists first; the types' own
  ; defaults are not touched.
  WriteRegStr SHCTX "${APP_KEY}" "FriendlyAppName" "${APP}"
  WriteRegStr SHCTX "${APP_KEY}\DefaultIcon" "" '"$INSTDIR\pelmora.exe",0'
  WriteRegStr SHCTX "${APP_KEY}\shell\open\command" "" '"$INSTDIR\pelmora.exe" "%1"'
  WriteRegStr SHCTX "Software\Classes\${PROGID}" "" "HTML page"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\DefaultIcon" "" '"$INSTDIR\pelmora.exe",0'
  WriteRegStr SHCTX "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\pelmora.exe" "%1"'
  !insertmacro OpenWith ".html"
  !insertmacro OpenWith ".htm"
  !insertmacro OpenWith ".shtml"
  !insertmacro OpenWith ".css"

  ; Apps & features.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\pelmora.exe",0'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function un.onInit
  SetRegView 64
  Call un.chooseScope
  ; The uninstaller removes the installation it belongs to.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    ${If} $AllUsers != 1
      ; Installed for all users: the uninstaller asks to run elevated.
      StrCpy $1 "/AllUsers"
      ${If} ${Silent}
        StrCpy $1 "/S /AllUsers"
      ${EndIf}
      ExecShell "runas" "$INSTDIR\uninstall.exe" $1
      Quit
    ${EndIf}
  ${Else}
    StrCpy $AllUsers 0
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Uninstall"
  !macro StagedFile FOLDER NAME
    Delete "$INSTDIR\${FOLDER}\${NAME}"
    RMDir "$INSTDIR\${FOLDER}" ; once its last file is gone
  !macroend
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ${If} $AllUsers != 1
    RMDir "$LOCALAPPDATA\Programs" ; where this was the first program in it
  ${EndIf}

  Delete "$SMPROGRAMS\${APP}.lnk"

  DeleteRegKey SHCTX "${APP_KEY}"
  DeleteRegKey SHCTX "Software\Classes\${PROGID}"
  !insertmacro un.OpenWith ".html"
  !insertmacro un.OpenWith ".htm"
  !insertmacro un.OpenWith ".shtml"
  !insertmacro un.OpenWith ".css"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ; Keys that only this installation made (as in a new user's profile).
  Push "Software\Classes\Applications"
  Call un.deleteKeyIfEmpty
  Push "Software\Classes"
  Call un.deleteKeyIfEmpty
SectionEnd
