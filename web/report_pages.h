// The report and session pages: the tags that turn a stored report (or a
// comparison output) into HTML with anchors, collapsible blocks, a table of
// contents and an index tree, and the lists of stored sessions.
#pragma once
#include <string>
#include <vector>

#include "web/survey_tags.h"

// Every stored session of DIRECTORY, newest first by the time stamp in its
// name, LEAVE_OUT (may be null) left out.
std::vector<std::string> ListSessions(const char* directory, const char* leaveOut);

// Up to 10 owned copies from the report directory; empty slots null.
void GetPreviousSessions(char* names[kSessionSlots], const char* leaveOut);
void FreePreviousSessions(char* names[kSessionSlots]);

// Titles taken from heading lexemes (release with free_HeadingTitleBuf).
char* get_title_from_lexeme(const char* lexeme);
char* get_compare_title_from_lexeme(const char* lexeme);
void free_HeadingTitleBuf(char* title);

// The links between the pages of the session choice table ("Page=N" of
// the request, ten sessions a page, page 0 the newest); nothing when all
// sessions fit on one page.
int FormSessionPages(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);

void printErrMsg(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* message);
