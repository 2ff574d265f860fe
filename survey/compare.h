// Section-by-section comparison of two report files: a report is a list of
// headings, each with the text lines that follow it; the comparison report
// lists sections that are new, gone or changed.
#pragma once
#include <cstddef>
#include <cstdio>

// One line of a section, zero-terminated; length counts every byte, NULs
// inside the line too. A list built node by node owns one allocation per
// node (text behind the node). The lists of GetDataForHeading are one
// allocation each: every line's text, then the nodes; the head has block
// set and the allocation starts at its text. Free such a list from its head.
struct DataList {
  DataList* next;
  char* text;
  // The flag shares the length's word: a report holds a node for every
  // line, and 24 bytes instead of 32 a line is a tenth of the comparison's
  // memory.
  size_t length : 63;
  size_t block : 1;
};
static_assert(sizeof(DataList) == 3 * sizeof(void*), "DataList packs length and flag");

// One heading in file order with its section's lines.
struct HeadingAndDataList {
  HeadingAndDataList* next;
  char* heading;
  DataList* data;
  size_t length;  // of heading
};

// A heading present in one report only.
struct OnlyinLList {
  OnlyinLList* next;
  char* heading;
  int side;           // 1 = only in the first report, 2 = only in the second
  unsigned char reported;
  size_t length;      // of heading
};

// Writes "Compare of FIRST and SECOND" and the differences to out. An input
// that cannot be opened gets a message on stderr and nothing goes to out.
// Takes the scan lock itself for both loads (call it without holding it).
void CompareFiles(const char* first, const char* second, FILE* out);

// Loads every heading of fp (through the tokenizer) with its lines. This and
// GetDataForHeading use the one scan state: a caller on several threads
// holds the scan lock around the whole load, as CompareFiles does.
void LoadAllHeadingsAndData(FILE* fp, HeadingAndDataList** list);
// The run of text lines at the tokenizer's position; the first other token
// is put back.
DataList* GetDataForHeading();
// Builds the list of headings present in one list only (side 1 entries in
// the first list's order, then side 2 entries in the second list's order).
void CompareHeadingList(HeadingAndDataList* first, HeadingAndDataList* second,
                        OnlyinLList** onlyin);
// 1 when an unreported entry of side with this heading exists; it is marked
// reported. Otherwise 0.
int IsHeadingOnlyIn(int side, const char* heading, OnlyinLList* onlyin);
// Same, for a heading that may hold NUL bytes.
int IsHeadingOnlyInN(int side, const char* heading, size_t length, OnlyinLList* onlyin);
// 1 when the two line lists differ (length, or a line's text), else 0.
int DataNotSame(DataList* first, DataList* second);
// Writes one difference: the heading (when not null), then "<" lines of
// first and ">" lines of second.
void displayData(const char* heading, DataList* first, DataList* second, FILE* out);

// Zero-filled allocation of at least 16 bytes; memory exhaustion ends the
// process with status 2, as a failed read of a report does.
void* GetSomeMem(size_t size);
void FreeMem(void* p);
void FreeHeadingAndDataList(HeadingAndDataList* list);
void FreeDataList(DataList* list);
void FreeOnlyinLList(OnlyinLList* list);
