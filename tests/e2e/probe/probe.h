/*
 * Gives the numeric ids by which the probe addresses its dialog and controls.
 */
#pragma once
#define IDD_PROBE   100
#define IDC_ENVTEXT 601
#define IDC_FIELD   201
#define IDC_ASK     104
#define IDC_LIST    401
#define IDC_TICK    302
#define IDC_ANSWER  602
#define IDC_HIDDEN  603
