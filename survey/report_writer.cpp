// Placeholder frame writer; replaced by the real report writer.
#include "survey/report_writer.h"
#include "survey/status.h"

int filterLevel = 3;
const char kSurveyVersion[] = "1.0.4-2";
const char kCopyrightLine[] = "Copyright 2002 Vexlan Computer Corporation. All rights reserved.";

void PrintCopyrightHeader(const char*, FILE*) {}
void PrintHeader1(const char*, FILE*) {}
void PrintHeader2(const char*, FILE*) {}
void PrintHeader3(const char*, FILE*) {}
void PrintOSRecord(const char*, FILE*) {}
void Print2ColumnOSRecord(const char*, FILE*) {}
char* GetData(int* status, const char*, int) {
  *status = kStatusOpenFailed;
  return nullptr;
}
