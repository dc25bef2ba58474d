; The Windows installer: everything the zip holds, into the folder given with
; /D= (the frontend's installer embeds it and runs it with /S). Made by
; scripts/package-windows.sh, which passes:
;   VERSION      project version (4.2.2), FILEVERSION its four parts
;   OUTFILE      the installer's path
;   FILES        an include file of SetOutPath/File lines for the staged tree
;   UNFILES      an include file of Delete/RMDir lines for the same files
;   SIGN         (optional) a command signing the file named %1 in place
; A 64-bit installer for a 64-bit program: no WOW64 redirection of the
; system folder, Program Files or the registry.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
!include "LogicLib.nsh"

!define PRODUCT "Ulvex Analyzer backend"
!define COMPANY "Ulvex"
; The program takes the first *.exe below the frontend's installation whose
; name contains "uninstall" for the frontend's own uninstaller: ours must not
; be taken for it.
!define REMOVER "ulvex-remove.exe"
!define REGKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ulvexbackend"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${COMPANY}\Ulvexbackend"
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${FILEVERSION}"
VIFileVersion "${FILEVERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${COMPANY}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${FILEVERSION}"
VIAddVersionKey "ProductVersion" "${FILEVERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) ${COMPANY}"
!ifdef SIGN
!uninstfinalize '${SIGN}'
!endif

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Note TEXT: shown in the details and kept in the logs folder of the
; program's data, where a technician finds the program's own logs (a silent
; install shows nothing).
!macro NOTE_FUNCTION PREFIX
Function ${PREFIX}Note
    Exch $0
    Push $1
    DetailPrint "$0"
    SetShellVarContext current
    CreateDirectory "$APPDATA\Ulvex Analyzer\logs"
    ClearErrors
    FileOpen $1 "$APPDATA\Ulvex Analyzer\logs\setup.txt" a
    ${IfNot} ${Errors}
        FileSeek $1 0 END
        FileWrite $1 "$0$\r$\n"
        FileClose $1
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd

; A running program holds its exe and DLLs open: stop it, say so, and wait
; (at most 10 s) until its files can be replaced.
Function ${PREFIX}StopRunning
    Push $0
    Push $1
    nsExec::ExecToStack '"$SYSDIR\taskkill.exe" /F /IM Ulvexbackend.exe'
    Pop $0
    Pop $1
    ${If} $0 == 0
        Push "Stopped the running Ulvexbackend.exe to replace it in $INSTDIR"
        Call ${PREFIX}Note
    ${EndIf}
    StrCpy $0 0
    ${DoWhile} ${FileExists} "$INSTDIR\Ulvexbackend.exe"
        ClearErrors
        FileOpen $1 "$INSTDIR\Ulvexbackend.exe" a
        ${IfNot} ${Errors}
            FileClose $1
            ${Break}
        ${EndIf}
        IntOp $0 $0 + 1
        ${If} $0 > 50
            Push "Ulvexbackend.exe in $INSTDIR is still in use; nothing was changed"
            Call ${PREFIX}Note
            SetErrorLevel 2
            Abort
        ${EndIf}
        Sleep 200
    ${Loop}
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro NOTE_FUNCTION ""
!insertmacro NOTE_FUNCTION "un."

Section "Install"
    SetRegView 64
    SetOutPath "$INSTDIR"
    Call StopRunning
    !include "${FILES}"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\${REMOVER}"
    WriteRegStr HKLM "${REGKEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${REGKEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${REGKEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${REGKEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${REGKEY}" "UninstallString" '"$INSTDIR\${REMOVER}"'
    WriteRegStr HKLM "${REGKEY}" "QuietUninstallString" '"$INSTDIR\${REMOVER}" /S'
    WriteRegDWORD HKLM "${REGKEY}" "NoModify" 1
    WriteRegDWORD HKLM "${REGKEY}" "NoRepair" 1
    Push "Installed ${PRODUCT} ${VERSION} in $INSTDIR"
    Call Note
SectionEnd

; Removes exactly the files installed: the folder may be inside the
; frontend's installation, and the logs in the program's data folder stay.
Section "Uninstall"
    SetRegView 64
    Call un.StopRunning
    !include "${UNFILES}"
    Delete "$INSTDIR\${REMOVER}"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${REGKEY}"
    Push "Removed ${PRODUCT} ${VERSION} from $INSTDIR"
    Call un.Note
SectionEnd
