// The survey extension's shared declarations: its form tags (report and
// session pages, option pages), the functions every tag uses, the names a
// request may give, and the tag table handed with every form.
#pragma once
#include <cstddef>

#include "server/pages/template_engine.h"

// Fixed places.
inline constexpr char kSurveyReportDirectory[] = "/var/vexlan/survey";
inline constexpr char kSurveyProgram[] = "/opt/vexlan/survey/survey";
constexpr int kSessionSlots = 10;

// The report directory the tags read (default kSurveyReportDirectory). Set
// once before the server starts; tests point it at a directory of their own.
const char* SurveyReportDirectory();
void SetSurveyReportDirectory(const char* directory);

// Names a request may use: a stored session ("survey" + the report
// directory's time stamp + ".txt"), and for the report page also a
// comparison output ("compare" + stamp + ".txt", or "Survey." + six
// letters or digits). 1 when NAME is one, else 0.
int IsSessionName(const char* name);
int IsReportName(const char* name);

// Used by every survey tag (dispatch.cpp).
char* GetEcbParameters(EXTENSION_CONTROL_BLOCK* ecb);
int BrowserSupportedDynamicHTML(EXTENSION_CONTROL_BLOCK* ecb);
char* GetSurveyVersionString(char* buffer, int size);

// Report and session tags (report_pages.cpp).
int FormSurveyInfo(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int SurveyTableOfContents(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int FormIdxTree(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int FormDHTMLSessionTable(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int FormDHTMLFileSessionTable(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int FormDetailFilter(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int FormReportFileName(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);

// Option requests and option tags (the option pages' files). Until those
// are linked in, dispatch.cpp carries weak fallbacks: options send their
// page unchanged, no sessions are chosen and no capture is started.
int HandleOptionRequest(EXTENSION_CONTROL_BLOCK* ecb, int dynamicHtml, char* pagePath, int size);
// Option tags (options.cpp).
int FormProgramVersion(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int FormSurveyVersionNumber(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int FormTime(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int TimeOption(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int LastBaseOption(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int LastCompareOption(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int LastFilterOption(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int FormSampleSchedule(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
// Copies of LastO1 and LastO2, read under the option-state lock.
void GetChosenSessions(char* primary, size_t primarySize, char* compare, size_t compareSize);
// Captures a new report (after the SurveySample write right is checked);
// its bare file name into NAME. 0 on success.
int GenerateNewReportFile(EXTENSION_CONTROL_BLOCK* ecb, char* name, size_t size);

// The tags of every form, in their fixed order, ended by a null entry.
extern const RUVOHtmlTag SurveyFormTags[];
