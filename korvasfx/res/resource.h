/* Control ids shared by the dialog templates and the code. */
#ifndef KORVASFX_RESOURCE_H
#define KORVASFX_RESOURCE_H

/* MAINDIALOG */
#define IDC_FOLDER           201
/* Ids need to differ only within one dialog, since GetDlgItem searches the dialog it is given: 201
   serves in all three groups here. */
#define IDC_RUN              302
#define IDC_FILELIST         401
#define IDC_FILES_LABEL      501
#define IDC_BOTTOM_LINE      502
#define IDC_EXTRACT_LABEL    601
#define IDC_OVERWRITE_GROUP  602
#define IDC_OVERWRITE        701
#define IDC_DONT_OVERWRITE   702
#define IDC_CONFIRM          703
#define IDC_PROGRESS         801
#define IDC_ABOUT            103
#define IDC_BROWSE           104
#define IDC_SHOW_FILES       105

/* PASSWD */
#define IDC_PASSWORD         201

/* FILEEXIST */
#define IDC_QUESTION         201
#define IDC_DONT_ASK         301
#define IDC_EXIST_ICON       5102

/* Like the customary IDC_STATIC, -1 may be repeated within a dialog, so it cannot single out a
   control. */
#define IDC_STATIC_NONE      -1

#endif
