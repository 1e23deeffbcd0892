; Kesa's per-user Windows installer, made by scripts/package.sh --target windows with makensis,
; which hands in VERSION, APP_ID, STAGE (Kesa.exe and what goes beside it), ICON and OUTFILE.
;
;   KesaSetup.exe                  installs with a progress window, then starts Kesa
;   KesaSetup.exe /S               installs without a window
;   KesaSetup.exe /S /UPDATE [/R]  what Kesa runs to update itself: waits (at most 60 s) for the
;                                  running Kesa to end, installs over it, and with /R starts it again
;   Uninstall.exe [/S] [/PURGE]    removes what the installer made; Kesa's data folder only with
;                                  /PURGE, or when the user says so
;
; No administrator: everything lives under the user's own folders and registry. Each version has
; a folder of its own; the scheme's command, the shortcut and the uninstall entry are switched
; to it last, so an installer stopped half-way leaves the installed version starting.
; A failure ends with exit code 1 (and a message box unless silent).

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SCHEME_KEY "Software\Classes\kesa"
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!define SYNCHRONIZE 0x00100000
!define WAIT_TIMEOUT 0x102

Name "Kesa"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\Kesa"
ShowInstDetails nevershow
ShowUninstDetails nevershow
AutoCloseWindow true
BrandingText "Kesa ${VERSION}"
Page instfiles
UninstPage instfiles

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey ProductName "Kesa"
VIAddVersionKey CompanyName "Kesa"
VIAddVersionKey FileDescription "Kesa Setup"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey LegalCopyright "Kesa"

Var update
Var restart
Var purge
Var folder

; A line in install.log in Kesa's data folder: what a silent install has to say.
!macro Note text
  CreateDirectory "$LOCALAPPDATA\${APP_ID}"
  FileOpen $R9 "$LOCALAPPDATA\${APP_ID}\install.log" a
  FileSeek $R9 0 END
  FileWrite $R9 "Kesa ${VERSION}: ${text}$\r$\n"
  FileClose $R9
!macroend

!macro Fail text
  ${IfNot} ${Silent}
    MessageBox MB_OK|MB_ICONSTOP "${text}" /SD IDOK
  ${EndIf}
  !insertmacro Note "${text}"
  SetErrorLevel 1
  Quit
!macroend

Function .onInit
  ; Kesa starts its installer in its own working folder: a folder held as the working folder
  ; cannot be removed.
  SetOutPath $TEMP
  ${GetParameters} $0
  StrCpy $update 0
  StrCpy $restart 0
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $update 1
  ${EndIf}
  ${GetOptions} $0 "/R" $1
  ${IfNot} ${Errors}
    StrCpy $restart 1
  ${EndIf}
  ; An interactive install ends with Kesa open, as the user expects of it.
  ${IfNot} ${Silent}
    StrCpy $restart 1
  ${EndIf}
FunctionEnd

; Kesa cannot show a page without the runtime; the install goes on (the runtime can come later).
Function CheckRuntime
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" pv
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${RUNTIME_CLIENT}" pv
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ${If} ${Silent}
      !insertmacro Note "no Microsoft Edge WebView2 Runtime on this PC; Kesa needs it to start (${RUNTIME_URL})"
    ${Else}
      MessageBox MB_OK|MB_ICONINFORMATION "Kesa needs the Microsoft Edge WebView2 Runtime, which this PC doesn't have yet.$\r$\n$\r$\nKesa is installed now; get the runtime free from Microsoft at ${RUNTIME_URL} and Kesa starts."
    ${EndIf}
  ${EndIf}
FunctionEnd

; The running Kesa holds its single-instance object for as long as it lives; waiting on it waits
; for exactly that process, whatever its number.
Function WaitForKesa
  System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "Local\${APP_ID}") p.r0'
  ${If} $0 P<> 0
    !insertmacro Note "waiting for the running Kesa to close"
    System::Call 'kernel32::WaitForSingleObject(p r0, i 60000) i.r1'
    ${If} $1 <> ${WAIT_TIMEOUT}
      System::Call 'kernel32::ReleaseMutex(p r0)'
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    ${If} $1 = ${WAIT_TIMEOUT}
      !insertmacro Fail "Kesa is still running after 60 seconds: close it and run the installer again."
    ${EndIf}
  ${EndIf}
FunctionEnd

; One installer at a time; the mutex goes with this process.
Function TakeLock
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "Local\${APP_ID}.setup") p.r0'
  System::Call 'kernel32::WaitForSingleObject(p r0, i 120000) i.r1'
  ${If} $1 = ${WAIT_TIMEOUT}
    !insertmacro Fail "Another Kesa installer is still running."
  ${EndIf}
FunctionEnd

Section
  SetShellVarContext current
  Call CheckRuntime
  ${If} $update = 1
    Call WaitForKesa
  ${EndIf}
  Call TakeLock

  StrCpy $folder "$INSTDIR\${VERSION}"
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" DisplayVersion
  ; An update never goes back to an older version; one already there is only switched to.
  ${If} $update = 1
  ${AndIf} $0 != ""
    ${VersionCompare} $0 "${VERSION}" $1
    ${If} $1 = 1
      Goto done
    ${EndIf}
  ${EndIf}

  ; The new version is copied whole into a folder of its own before anything points at it.
  RMDir /r "$INSTDIR\${VERSION}.new"
  ClearErrors
  SetOutPath "$INSTDIR\${VERSION}.new"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\${VERSION}.new\Uninstall.exe"
  ; The working folder is a hold on the folder: it must leave before the folder is renamed.
  SetOutPath $TEMP
  ${If} ${Errors}
    RMDir /r "$INSTDIR\${VERSION}.new"
    !insertmacro Fail "Couldn't copy Kesa into $INSTDIR."
  ${EndIf}
  ${If} ${FileExists} "$folder\*.*"
    RMDir /r "$INSTDIR\${VERSION}.old"
    ClearErrors
    Rename "$folder" "$INSTDIR\${VERSION}.old"
    ${If} ${Errors}
      RMDir /r "$INSTDIR\${VERSION}.new"
      !insertmacro Fail "Kesa ${VERSION} is in use: close Kesa and run the installer again."
    ${EndIf}
  ${EndIf}
  ClearErrors
  Rename "$INSTDIR\${VERSION}.new" "$folder"
  ${If} ${Errors}
    !insertmacro Fail "Couldn't put Kesa into $folder."
  ${EndIf}

  ; The switch: each write replaces one value or one file.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:Kesa"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$folder\Kesa.exe",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$folder\Kesa.exe" "%1"'
  SetOutPath "$folder"
  CreateShortCut "$SMPROGRAMS\Kesa.new.lnk" "$folder\Kesa.exe" "" "$folder\Kesa.exe" 0
  Delete "$SMPROGRAMS\Kesa.lnk"
  Rename "$SMPROGRAMS\Kesa.new.lnk" "$SMPROGRAMS\Kesa.lnk"
  ${GetSize} "$folder" "/S=0K" $1 $2 $3
  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayName "Kesa"
  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" Publisher "Kesa"
  WriteRegStr HKCU "${UNINSTALL_KEY}" DisplayIcon '"$folder\Kesa.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" UninstallString '"$folder\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" QuietUninstallString '"$folder\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" EstimatedSize $1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" NoRepair 1

  ; Every other version's folder goes; one still in use stays until the next install.
  SetOutPath $TEMP
  FindFirst $0 $1 "$INSTDIR\*"
  ${DoWhile} $1 != ""
    ${If} $1 != "."
    ${AndIf} $1 != ".."
    ${AndIf} $1 != "${VERSION}"
    ${AndIf} ${FileExists} "$INSTDIR\$1\*.*"
      RMDir /r "$INSTDIR\$1"
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0

  done:
  ${If} $restart = 1
    SetOutPath "$folder"
    Exec '"$folder\Kesa.exe"'
    SetOutPath $TEMP
  ${EndIf}
SectionEnd

Function un.onInit
  SetOutPath $TEMP
  ${GetParameters} $0
  StrCpy $purge 0
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    StrCpy $purge 1
  ${EndIf}
  ${IfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION "Remove Kesa from this PC?" IDYES +2
    Abort
    ${If} $purge = 0
      MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Also remove your Kesa data (your sign-in, the log and downloaded updates)?" IDNO +2
      StrCpy $purge 1
    ${EndIf}
  ${EndIf}
FunctionEnd

Section Uninstall
  SetShellVarContext current
  ; The uninstaller sits in a version's folder; the program folder is the one above it.
  ${GetParent} "$INSTDIR" $0
  ReadRegStr $1 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ; The scheme is removed only while it still starts this Kesa.
  StrLen $2 '"$0\'
  StrCpy $3 $1 $2
  ${If} $3 == '"$0\'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  Delete "$SMPROGRAMS\Kesa.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  SetOutPath $TEMP
  RMDir /r "$0"
  ${If} $purge = 1
    RMDir /r "$LOCALAPPDATA\${APP_ID}"
  ${EndIf}
SectionEnd
