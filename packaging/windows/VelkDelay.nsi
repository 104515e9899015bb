; The Windows installer, made by scripts/windows-package.sh with Debian's NSIS (makensis), from the staged
; folder it names as STAGE. For every user of the machine:
;   the VST3 bundle       Common Files\VST3\VelkDelay.vst3 (where every Windows VST3 host looks)
;   the app, licence      Program Files\Velk\VelkDelay (and a Start menu entry)
;   the artwork           ProgramData\Velk\Brevane\Resources (the machine-wide folder the editor searches)
;   the factory presets   ProgramData\VST3 Presets\Velk\VelkDelay (the VST3 preset folder for all users)
; and an uninstaller that removes exactly these, registered with Windows' list of programs.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelkDelay"

Name "VelkDelay ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\Velk\VelkDelay"
LicenseData "${STAGE}\LICENSE.txt"

Page license
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "VelkDelay"
    SetShellVarContext all
    SetRegView 64

    SetOutPath "$COMMONFILES64\VST3\VelkDelay.vst3"
    File /r "${STAGE}\VelkDelay.vst3\*.*"

    SetOutPath "$INSTDIR"
    File "${STAGE}\VelkDelay.exe"
    File "${STAGE}\LICENSE.txt"
    File "${STAGE}\README.txt"

    SetOutPath "$APPDATA\Velk\Brevane\Resources"
    File "${STAGE}\Resources\*.png"

    SetOutPath "$APPDATA\VST3 Presets\Velk\VelkDelay"
    File "${STAGE}\Presets\*.vstpreset"

    CreateShortcut "$SMPROGRAMS\VelkDelay.lnk" "$INSTDIR\VelkDelay.exe"

    WriteUninstaller "$INSTDIR\Uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "VelkDelay"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Velk"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there; a shared folder is removed only when nothing else is left in it.
Section "Uninstall"
    SetShellVarContext all
    SetRegView 64

    RMDir /r "$COMMONFILES64\VST3\VelkDelay.vst3"
    RMDir "$COMMONFILES64\VST3"

    Delete "$APPDATA\Velk\Brevane\Resources\knob.png"
    Delete "$APPDATA\Velk\Brevane\Resources\background.png"
    Delete "$APPDATA\Velk\Brevane\Resources\logo.png"
    RMDir "$APPDATA\Velk\Brevane\Resources"
    RMDir "$APPDATA\Velk\Brevane"
    RMDir "$APPDATA\Velk"

    Delete "$APPDATA\VST3 Presets\Velk\VelkDelay\*.vstpreset"
    RMDir "$APPDATA\VST3 Presets\Velk\VelkDelay"
    RMDir "$APPDATA\VST3 Presets\Velk"
    RMDir "$APPDATA\VST3 Presets"

    Delete "$SMPROGRAMS\VelkDelay.lnk"

    Delete "$INSTDIR\VelkDelay.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    RMDir "$PROGRAMFILES64\Velk"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
