; Kesa's per-user Windows installer, made by scripts/package.sh --target windows with makensis,
; which hands in VERSION, APP_ID, STAGE (Kesa.exe and what goes beside it), FILES (a script that
; writes the names of STAGE's files to the handle in $R9), ICON and OUTFILE.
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
; The install folder may be one of the user's (/D=): each version folder carries the list of
; the files put there, and only those files, their folders and the install folder left empty
; are ever removed. A link (junction, symbolic link) is never entered.
; A failure ends with exit code 1 (and a message box unless silent).

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include TextFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SCHEME_KEY "Software\Classes\kesa"
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!define SYNCHRONIZE 0x00100000
!define WAIT_TIMEOUT 0x102
!define INVALID_FILE_ATTRIBUTES -1
!define FILE_ATTRIBUTE_DIRECTORY 0x10
!define FILE_ATTRIBUTE_REPARSE_POINT 0x400
!define FILE_ATTRIBUTE_NORMAL 0x80
; In each version folder the installer makes: the names of the files it put there.
!define MARKER "kesa-files.txt"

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

!define NEW_FOLDER "$INSTDIR\${VERSION}.new"
!define OLD_FOLDER "$INSTDIR\${VERSION}.old"

!macro RefuseForeign path
  ${If} ${FileExists} "${path}\*.*"
  ${AndIfNot} ${FileExists} "${path}\${MARKER}"
    !insertmacro Fail "Kesa can't be installed in $INSTDIR: its folder ${path} isn't Kesa's."
  ${EndIf}
!macroend

; Removes a version folder of Kesa's, named on the stack: the files its list names, then the
; list and the folder once nothing else is left. A folder without the list, or a link, is not
; Kesa's and stays. A file that cannot go (a program still running from it) keeps the list, so
; the next install tries again.
!macro RemoveVersionFunction un
Function ${un}RemoveVersion
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  System::Call 'kernel32::GetFileAttributesW(w R0) i.R1'
  IntOp $R2 $R1 & ${FILE_ATTRIBUTE_REPARSE_POINT}
  ${If} $R1 <> ${INVALID_FILE_ATTRIBUTES}
  ${AndIf} $R2 = 0
  ${AndIf} ${FileExists} "$R0\${MARKER}"
    StrCpy $R4 0
    ClearErrors
    FileOpen $R1 "$R0\${MARKER}" r
    ${IfNot} ${Errors}
      ${Do}
        ClearErrors
        FileRead $R1 $R2
        ${If} ${Errors}
          ${Break}
        ${EndIf}
        ${TrimNewLines} $R2 $R2
        ; A name in this folder, never a path out of it.
        ${WordReplace} $R2 "/" "\" "+" $R2
        ${GetParent} "$R0\$R2" $R3
        ${If} $R3 == $R0
        ${AndIf} $R2 != ""
        ${AndIf} $R2 != "."
        ${AndIf} $R2 != ".."
          System::Call 'kernel32::DeleteFileW(w "$R0\$R2")'
          ${If} ${FileExists} "$R0\$R2"
            StrCpy $R4 1
          ${EndIf}
        ${EndIf}
      ${Loop}
      FileClose $R1
    ${EndIf}
    ${If} $R4 = 0
      System::Call 'kernel32::DeleteFileW(w "$R0\${MARKER}")'
      RMDir "$R0"
    ${EndIf}
  ${EndIf}
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro RemoveVersionFunction ""
!insertmacro RemoveVersionFunction "un."

; Removes every version folder of Kesa's in the folder on the stack.
!macro RemoveVersionsFunction un
Function ${un}RemoveVersions
  Exch $R5
  Push $R6
  Push $R7
  FindFirst $R6 $R7 "$R5\*"
  ${DoWhile} $R7 != ""
    ${If} $R7 != "."
    ${AndIf} $R7 != ".."
      Push "$R5\$R7"
      Call ${un}RemoveVersion
    ${EndIf}
    FindNext $R6 $R7
  ${Loop}
  FindClose $R6
  Pop $R7
  Pop $R6
  Pop $R5
FunctionEnd
!macroend
!insertmacro RemoveVersionsFunction "un."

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
  ; Names Kesa uses for a version's folders: one there without Kesa's list is the user's.
  !insertmacro RefuseForeign "$folder"
  !insertmacro RefuseForeign "${NEW_FOLDER}"
  !insertmacro RefuseForeign "${OLD_FOLDER}"
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" DisplayVersion
  ; An update never goes back to an older version; one already there is only switched to.
  ${If} $update = 1
  ${AndIf} $0 != ""
    ${VersionCompare} $0 "${VERSION}" $1
    ${If} $1 = 1
      Goto done
    ${EndIf}
  ${EndIf}

  ; The new version is copied whole into a folder of its own before anything points at it; its
  ; list is written first, so even a copy stopped half-way can be removed.
  Push "${NEW_FOLDER}"
  Call RemoveVersion
  ClearErrors
  CreateDirectory "${NEW_FOLDER}"
  FileOpen $R9 "${NEW_FOLDER}\${MARKER}" w
  !include "${FILES}"
  FileWrite $R9 "Uninstall.exe$\r$\n"
  FileClose $R9
  SetOutPath "${NEW_FOLDER}"
  File /r "${STAGE}\*.*"
  WriteUninstaller "${NEW_FOLDER}\Uninstall.exe"
  ; The working folder is a hold on the folder: it must leave before the folder is renamed.
  SetOutPath $TEMP
  ${If} ${Errors}
    Push "${NEW_FOLDER}"
    Call RemoveVersion
    !insertmacro Fail "Couldn't copy Kesa into $INSTDIR."
  ${EndIf}
  ${If} ${FileExists} "$folder\*.*"
    Push "${OLD_FOLDER}"
    Call RemoveVersion
    ClearErrors
    Rename "$folder" "${OLD_FOLDER}"
    ${If} ${Errors}
      Push "${NEW_FOLDER}"
      Call RemoveVersion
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
      Push "$INSTDIR\$1"
      Call RemoveVersion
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

; Removes the folder on the stack with everything in it; a link (junction, symbolic link) goes
; as a link, and what it points to is never entered.
Function un.RemoveTree
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  System::Call 'kernel32::GetFileAttributesW(w R0) i.R3'
  ${If} $R3 <> ${INVALID_FILE_ATTRIBUTES}
    IntOp $R2 $R3 & ${FILE_ATTRIBUTE_REPARSE_POINT}
    IntOp $R3 $R3 & ${FILE_ATTRIBUTE_DIRECTORY}
    ${If} $R3 = 0
      System::Call 'kernel32::SetFileAttributesW(w R0, i ${FILE_ATTRIBUTE_NORMAL})'
      System::Call 'kernel32::DeleteFileW(w R0)'
    ${Else}
      ${If} $R2 = 0
        FindFirst $R1 $R2 "$R0\*"
        ${DoWhile} $R2 != ""
          ${If} $R2 != "."
          ${AndIf} $R2 != ".."
            Push "$R0\$R2"
            Call un.RemoveTree
          ${EndIf}
          FindNext $R1 $R2
        ${Loop}
        FindClose $R1
      ${EndIf}
      System::Call 'kernel32::RemoveDirectoryW(w R0)'
    ${EndIf}
  ${EndIf}
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; Kesa holds its single-instance mutex for as long as it runs; $1 is 1 while it does. A Kesa
; that is closing gets a few seconds.
Function un.KesaRuns
  StrCpy $1 0
  System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "Local\${APP_ID}") p.r0'
  ${If} $0 P<> 0
    System::Call 'kernel32::WaitForSingleObject(p r0, i 5000) i.r1'
    ${If} $1 <> ${WAIT_TIMEOUT}
      System::Call 'kernel32::ReleaseMutex(p r0)'
      StrCpy $1 0
    ${Else}
      StrCpy $1 1
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
FunctionEnd

Section Uninstall
  SetShellVarContext current
  ; Removed under a running Kesa, the program would stay with nothing left to remove it by.
  ${Do}
    Call un.KesaRuns
    ${If} $1 = 0
      ${Break}
    ${EndIf}
    ${If} ${Silent}
      !insertmacro Fail "Kesa is running: close it and run the uninstaller again."
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Kesa is running. Close Kesa, then press Retry." IDRETRY retry
    SetErrorLevel 1
    Quit
    retry:
  ${Loop}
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
  ; Kesa's version folders, then the install folder only if nothing else is left in it.
  Push "$0"
  Call un.RemoveVersions
  RMDir "$0"
  ${If} $purge = 1
    Push "$LOCALAPPDATA\${APP_ID}"
    Call un.RemoveTree
  ${EndIf}
SectionEnd
