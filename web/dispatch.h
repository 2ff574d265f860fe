// The survey extension's entry points and its URL dispatch: a request's
// path is looked up in one of two URL tables (browsers with and without
// dynamic HTML) and its template is sent as a file or as a form with the
// survey's tags.
#pragma once
#include "server/http/extension_registry.h"

// One URL table row; a table ends with an all-null row.
struct SurveyUrlEntry {
  const char* url;
  const char* page;
  int action;
};
extern const SurveyUrlEntry SurveyUrlTable[];
extern const SurveyUrlEntry SurveyDhtmlUrlTable[];

// The row whose URL equals PATH without regard to case, or null.
const SurveyUrlEntry* FindSurveyUrl(const SurveyUrlEntry* table, const char* path);

// The template directory (working directory + "/html/"), set by main
// before registration.
const char* SurveyTemplateDirectory();
void SetSurveyTemplateDirectory(const char* directory);

BOOL GetExtensionVersion(HSE_VERSION_INFO* version);
DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);
BOOL TerminateExtension(DWORD flags);
DWORD ProcessRequest(EXTENSION_CONTROL_BLOCK* ecb);

// Fills the extension record of the survey pages (name "/Survey", the
// template directory, descriptions, the SurveySample property).
void FillSurveyExtension(RUVOIsapiExtension* extension, const char* templateDirectory);
