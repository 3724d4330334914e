; The Windows installer of kvsinc, made by scripts/instalador-windows:
;   makensis -DVERSAO=1.0.0 -DORIGEM=folder -DLISTAS=folder -DSAIDA=kvsinc-1.0.0-setup.exe kvsinc.nsi
; ORIGEM holds the files to install; LISTAS, arquivos.nsh and remove.nsh:
; the lines that install and remove each of them (written by the script).
; Silent install: kvsinc-VERSAO-setup.exe /S [/D=C:\kvsinc]
; 64-bit: the program is, and Wine without its 32-bit part runs it too.
Target amd64-unicode
!include "MUI2.nsh"
!include "x64.nsh"

!define CHAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\kvsinc"

Name "kvsinc ${VERSAO}"
OutFile "${SAIDA}"
InstallDir "$PROGRAMFILES64\kvsinc"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!insertmacro MUI_PAGE_LICENSE "${ORIGEM}/LICENCAS.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "kvsinc"
  SetOutPath "$INSTDIR"
  !include "${LISTAS}/arquivos.nsh"
  WriteUninstaller "$INSTDIR\desinstalar.exe"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayName" "kvsinc"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayVersion" "${VERSAO}"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\desinstalar.exe" /S'
  WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "NoRepair" 1
SectionEnd

; Removes what the installer put there and nothing else: the site's
; kvgest.ini and the logs beside the program stay, and with them the folder.
Section "Uninstall"
  !include "${LISTAS}/remove.nsh"
  Delete "$INSTDIR\desinstalar.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${CHAVE_DESINSTALAR}"
SectionEnd
