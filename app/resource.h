// Resource and command identifiers of the program.
#pragma once

#define IDI_KELVARO 1
#define IDI_ANALYZE 101
#define IDI_ANALYZE_HOT 102
#define IDI_ANALYZE_OFF 103
#define IDI_STAYONTOP 104
#define IDI_STAYONTOP_HOT 105
#define IDI_STAYONTOP_OFF 106
#define IDI_HELP 107
#define IDI_HELP_HOT 108
#define IDI_HELP_OFF 109

// Menu commands.
#define IDM_EXIT 40001
#define IDM_EXPERTMODE 40002
#define IDM_DETAILS 40003
#define IDM_ENABLEGLOBALFLAG 40004
#define IDM_RESETGLOBALFLAG 40005
#define IDM_HELP 40006
#define IDM_ABOUT 40007
#define IDM_EXPORTLIST 40008
#define IDM_ANALYZEUSERMODE 40009
#define IDM_SAVEEVIDENCE 40010

// Tool buttons.
#define IDB_ANALYZE 40101
#define IDB_STAYONTOP 40102
#define IDB_HELP 40103

// Child windows of the main window (tests find them by these ids).
#define IDC_COOLBAR 1001
#define IDC_MENUBAR 1002
#define IDC_TOOLBAR 1003
#define IDC_PAGECONTROL 1004
#define IDC_STATUSBAR 1005
#define IDC_REPORTVIEW 1006  // the rich text view of the report
#define IDC_LISTVIEW_FIRST 1100

// Details window.
#define IDC_DETAILS_PAGES 2101
#define IDC_DETAILS_LIST 2102
#define IDC_DETAILS_COPY 2103

// About window.
#define IDC_ABOUT_WEBSITE 2001
#define IDC_ABOUT_SUPPORT 2002
