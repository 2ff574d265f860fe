// Comparison of two reports, section by section. The output order is that
// of the plain walk (each heading of the first report walks the second one
// from its start); an index of headings gives the same bytes in linear time.
// A heading found in one report only is written once per occurrence, each
// occurrence with its own lines.
#include "survey/compare.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report/scan.h"

namespace {

const char kOpenErrorFormat[] = "\nCould not open input file %s for compare: %s\n";
const char kTitleFormat[] = "Compare of %s and %s\n";
constexpr size_t kMinimumAllocation = 16;
constexpr int kFatalStatus = 2;
constexpr size_t kFirstBlock = 1024;
constexpr size_t kFirstLengths = 64;

bool IsHeading(ScanToken t) { return t >= TOKEN_HEADING1 && t <= TOKEN_HEADING3; }

// A node with its text stored right behind it, in one allocation.
template <typename Node>
Node* NewNodeWithText(const char* text, size_t length, char** textField) {
  Node* node = static_cast<Node*>(GetSomeMem(sizeof(Node) + length + 1));
  char* copy = reinterpret_cast<char*>(node + 1);
  if (length) memcpy(copy, text, length);
  copy[length] = '\0';
  *textField = copy;
  return node;
}

std::string_view View(const HeadingAndDataList* h) { return {h->heading, h->length}; }

void WriteLines(char mark, const DataList* lines, FILE* out) {
  for (; lines; lines = lines->next) {
    putc(mark, out);
    fwrite(lines->text, 1, lines->length, out);
    putc('\n', out);
  }
}

void DisplaySection(const char* heading, size_t length, const DataList* first,
                    const DataList* second, FILE* out) {
  if (heading) {
    putc('\n', out);
    fwrite(heading, 1, length, out);
    putc('\n', out);
  }
  WriteLines('<', first, out);
  WriteLines('>', second, out);
}

// What the comparison needs to know about one heading text.
struct TextInfo {
  int firstInSecond = -1;  // index of its first heading in the second report
  bool inFirst = false;
};

// One report's headings in file order, each with the hash of its text,
// taken while the text is still in the cache.
struct Headings {
  std::vector<HeadingAndDataList*> nodes;
  std::vector<size_t> hashes;
  void Add(HeadingAndDataList* h) {
    nodes.push_back(h);
    hashes.push_back(std::hash<std::string_view>{}(View(h)));
  }
};

struct Key {
  std::string_view text;
  size_t hash;
  bool operator==(const Key& other) const { return hash == other.hash && text == other.text; }
};
struct KeyHash {
  size_t operator()(const Key& k) const { return k.hash; }
};

struct Index {
  Headings first, second;
  std::unordered_map<Key, TextInfo, KeyHash> texts;
  std::vector<TextInfo*> firstInfo, secondInfo;
  // The only-in entry of each heading (null for a heading in both reports),
  // and in list order each entry with the heading it stands for.
  std::vector<OnlyinLList*> firstEntry, secondEntry;
  std::vector<std::pair<OnlyinLList*, const HeadingAndDataList*>> entries;
};

// Files every heading of both reports (already in x->first and x->second)
// under its text.
void BuildIndex(Index* x) {
  const Headings& first = x->first;
  const Headings& second = x->second;
  x->texts.reserve(first.nodes.size() + second.nodes.size());
  x->secondInfo.resize(second.nodes.size());
  for (size_t j = 0; j < second.nodes.size(); ++j) {
    TextInfo& t = x->texts[Key{View(second.nodes[j]), second.hashes[j]}];
    if (t.firstInSecond < 0) t.firstInSecond = static_cast<int>(j);
    x->secondInfo[j] = &t;
  }
  x->firstInfo.resize(first.nodes.size());
  for (size_t i = 0; i < first.nodes.size(); ++i) {
    TextInfo& t = x->texts[Key{View(first.nodes[i]), first.hashes[i]}];
    t.inFirst = true;
    x->firstInfo[i] = &t;
  }
}

OnlyinLList* NewEntry(const HeadingAndDataList* h, int side) {
  char* copy = nullptr;
  OnlyinLList* e = NewNodeWithText<OnlyinLList>(h->heading, h->length, &copy);
  e->heading = copy;
  e->length = h->length;
  e->side = side;
  return e;
}

// The only-in list, in the order CompareHeadingList gives, with each entry
// also filed under its heading.
OnlyinLList* BuildOnlyIn(Index& x) {
  OnlyinLList* head = nullptr;
  OnlyinLList** tail = &head;
  auto append = [&](const HeadingAndDataList* h, int side) {
    OnlyinLList* e = NewEntry(h, side);
    x.entries.emplace_back(e, h);
    *tail = e;
    tail = &e->next;
    return e;
  };
  const std::vector<HeadingAndDataList*>& first = x.first.nodes;
  const std::vector<HeadingAndDataList*>& second = x.second.nodes;
  x.firstEntry.assign(first.size(), nullptr);
  x.secondEntry.assign(second.size(), nullptr);
  for (size_t i = 0; i < first.size(); ++i)
    if (x.firstInfo[i]->firstInSecond < 0) x.firstEntry[i] = append(first[i], 1);
  for (size_t j = 0; j < second.size(); ++j)
    if (!x.secondInfo[j]->inFirst) x.secondEntry[j] = append(second[j], 2);
  return head;
}

// Writes the differences, in the first report's heading order: a heading
// found only in the first report is written whole; before a shared heading
// come the second report's own headings passed on the way to it; a shared
// heading is written when its lines differ. The second report's own
// headings that no walk reached close the output.
//
// The walk for heading a passes every heading of the second report before
// the first one equal to a and writes each passed heading found only in the
// second report that has not been written yet. Every walk starts at the top,
// so what the walks have written is always a leading part of those headings
// in file order: a cursor into them is all the state a walk needs.
// Whatever no walk reached is written at the end, in list order.
//
// An entry stands for its own occurrence: a heading repeated in one report
// only is written once per occurrence with that occurrence's lines, never
// the first occurrence again in place of a later one.
void WriteDifferences(Index& x, FILE* out) {
  const std::vector<HeadingAndDataList*>& first = x.first.nodes;
  const std::vector<HeadingAndDataList*>& second = x.second.nodes;
  std::vector<int> onlyInSecond;  // indices, in file order
  for (size_t j = 0; j < second.size(); ++j)
    if (x.secondEntry[j]) onlyInSecond.push_back(static_cast<int>(j));
  size_t written = 0;

  for (size_t i = 0; i < first.size(); ++i) {
    HeadingAndDataList* a = first[i];
    if (OnlyinLList* e = x.firstEntry[i]) {  // only in the first report: all its lines
      e->reported = 1;
      DisplaySection(a->heading, a->length, a->data, nullptr, out);
      continue;
    }
    const int f = x.firstInfo[i]->firstInSecond;  // second report's own headings before its match
    for (; written < onlyInSecond.size() && onlyInSecond[written] < f; ++written) {
      const int j = onlyInSecond[written];
      x.secondEntry[j]->reported = 1;
      DisplaySection(second[j]->heading, second[j]->length, nullptr, second[j]->data, out);
    }
    HeadingAndDataList* b = second[f];  // the match: written when the lines differ
    if (DataNotSame(a->data, b->data))
      DisplaySection(a->heading, a->length, a->data, b->data, out);
  }

  // The only-in headings that no walk reached.
  for (const auto& [e, h] : x.entries) {
    if (e->reported) continue;
    e->reported = 1;
    if (e->side == 1)
      DisplaySection(h->heading, h->length, h->data, nullptr, out);
    else
      DisplaySection(h->heading, h->length, nullptr, h->data, out);
  }
}

}  // namespace

void* GetSomeMem(size_t size) {
  void* p = calloc(1, size < kMinimumAllocation ? kMinimumAllocation : size);
  if (!p) exit(kFatalStatus);
  return p;
}

void FreeMem(void* p) { free(p); }

namespace {

void* GrowMem(void* p, size_t size) {
  void* grown = realloc(p, size);
  if (!grown) exit(kFatalStatus);
  return grown;
}

// The heading index lives in standard containers; memory running out
// there must end the process the same way as for a list node, not with
// an uncaught allocation failure.
[[noreturn]] void MemoryExhausted() { exit(kFatalStatus); }

class ExitWhenMemoryExhausted {
 public:
  ExitWhenMemoryExhausted() : previous_(std::set_new_handler(MemoryExhausted)) {}
  ~ExitWhenMemoryExhausted() { std::set_new_handler(previous_); }
  ExitWhenMemoryExhausted(const ExitWhenMemoryExhausted&) = delete;
  ExitWhenMemoryExhausted& operator=(const ExitWhenMemoryExhausted&) = delete;

 private:
  std::new_handler previous_;
};

}  // namespace

void FreeDataList(DataList* list) {
  if (list && list->block) {  // one allocation, starting at the first text
    FreeMem(list->text);
    return;
  }
  while (list) {
    DataList* next = list->next;
    FreeMem(list);
    list = next;
  }
}

void FreeHeadingAndDataList(HeadingAndDataList* list) {
  while (list) {
    HeadingAndDataList* next = list->next;
    FreeDataList(list->data);
    FreeMem(list);
    list = next;
  }
}

void FreeOnlyinLList(OnlyinLList* list) {
  while (list) {
    OnlyinLList* next = list->next;
    FreeMem(list);
    list = next;
  }
}

DataList* GetDataForHeading() {
  // Texts are appended to one growing allocation (realloc moves large
  // blocks without copying); the nodes go behind them once the run ends.
  // The lengths are kept aside meanwhile, since a line may hold NUL bytes.
  char* block = nullptr;
  size_t used = 0, capacity = 0;
  size_t* lengths = nullptr;
  size_t count = 0, lengthCapacity = 0;
  for (;;) {
    const ScanToken t = ScanGetNextToken();
    if (t != TOKEN_TEXT) {
      ScanPutBackToken();
      break;
    }
    size_t length = 0;
    const char* text = ScanPeekLexeme(&length);
    if (capacity - used < length + 1) {
      capacity = std::max({capacity * 2, used + length + 1, kFirstBlock});
      block = static_cast<char*>(GrowMem(block, capacity));
    }
    memcpy(block + used, text, length);
    block[used + length] = '\0';
    used += length + 1;
    if (count == lengthCapacity) {
      lengthCapacity = std::max<size_t>(lengthCapacity * 2, kFirstLengths);
      lengths = static_cast<size_t*>(GrowMem(lengths, lengthCapacity * sizeof *lengths));
    }
    lengths[count++] = length;
  }
  if (count == 0) return nullptr;
  const size_t nodesAt = (used + alignof(DataList) - 1) / alignof(DataList) * alignof(DataList);
  block = static_cast<char*>(GrowMem(block, nodesAt + count * sizeof(DataList)));
  DataList* nodes = reinterpret_cast<DataList*>(block + nodesAt);
  size_t offset = 0;
  for (size_t k = 0; k < count; ++k) {
    DataList* node = new (&nodes[k]) DataList{};
    node->next = (k + 1 < count) ? &nodes[k + 1] : nullptr;
    node->text = block + offset;
    node->length = lengths[k];
    offset += lengths[k] + 1;
  }
  FreeMem(lengths);
  nodes[0].block = 1;
  return &nodes[0];
}

namespace {

// Loads one report; collect, when given, also receives every heading.
void LoadHeadings(FILE* fp, HeadingAndDataList** list, Headings* collect) {
  HeadingAndDataList* head = nullptr;
  HeadingAndDataList** tail = &head;
  ScanFpSetup(fp);
  for (ScanToken t; (t = ScanGetNextToken()) != TOKEN_END;) {
    if (!IsHeading(t)) continue;
    size_t length = 0;
    const char* text = ScanPeekLexeme(&length);
    char* copy = nullptr;
    HeadingAndDataList* node = NewNodeWithText<HeadingAndDataList>(text, length, &copy);
    node->heading = copy;
    node->length = length;
    if (collect) collect->Add(node);
    node->data = GetDataForHeading();
    *tail = node;
    tail = &node->next;
  }
  if (list) {
    *list = head;
  } else {
    FreeHeadingAndDataList(head);
  }
}

}  // namespace

void LoadAllHeadingsAndData(FILE* fp, HeadingAndDataList** list) { LoadHeadings(fp, list, nullptr); }

void CompareHeadingList(HeadingAndDataList* first, HeadingAndDataList* second,
                        OnlyinLList** onlyin) {
  Index index;
  for (HeadingAndDataList* h = first; h; h = h->next) index.first.Add(h);
  for (HeadingAndDataList* h = second; h; h = h->next) index.second.Add(h);
  BuildIndex(&index);
  OnlyinLList* head = BuildOnlyIn(index);
  if (onlyin) {
    *onlyin = head;
  } else {
    FreeOnlyinLList(head);
  }
}

int IsHeadingOnlyInN(int side, const char* heading, size_t length, OnlyinLList* onlyin) {
  if (!heading) return 0;
  for (OnlyinLList* e = onlyin; e; e = e->next) {
    if (e->side != side || e->reported || e->length != length) continue;
    if (memcmp(e->heading, heading, length) != 0) continue;
    e->reported = 1;
    return 1;
  }
  return 0;
}

int IsHeadingOnlyIn(int side, const char* heading, OnlyinLList* onlyin) {
  return heading ? IsHeadingOnlyInN(side, heading, strlen(heading), onlyin) : 0;
}

int DataNotSame(DataList* first, DataList* second) {
  for (; first && second; first = first->next, second = second->next) {
    if (first->length != second->length) return 1;
    if (memcmp(first->text, second->text, first->length) != 0) return 1;
  }
  return (first || second) ? 1 : 0;
}

void displayData(const char* heading, DataList* first, DataList* second, FILE* out) {
  DisplaySection(heading, heading ? strlen(heading) : 0, first, second, out);
}

void CompareFiles(const char* first, const char* second, FILE* out) {
  const char* paths[2] = {first, second};
  FILE* in[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; ++k) {
    in[k] = paths[k] ? fopen(paths[k], "r") : nullptr;
    if (!in[k]) {
      const int err = paths[k] ? errno : EINVAL;
      fprintf(stderr, kOpenErrorFormat, paths[k] ? paths[k] : "(null)", strerror(err));
      if (k == 1) fclose(in[0]);
      return;
    }
  }

  ExitWhenMemoryExhausted exhaustion;
  HeadingAndDataList* lists[2] = {nullptr, nullptr};
  Index index;
  {
    ScanLockGuard scan;
    for (int k = 0; k < 2; ++k) {
      LoadHeadings(in[k], &lists[k], k == 0 ? &index.first : &index.second);
      ScanRemoveInput();  // detach before the stream goes away
    }
  }
  fclose(in[0]);
  fclose(in[1]);

  fprintf(out, kTitleFormat, first, second);
  BuildIndex(&index);
  OnlyinLList* onlyin = BuildOnlyIn(index);

  if (!lists[0]) {
    for (HeadingAndDataList* b = lists[1]; b; b = b->next)
      DisplaySection(b->heading, b->length, nullptr, b->data, out);
  } else {
    WriteDifferences(index, out);
  }

  FreeHeadingAndDataList(lists[0]);
  FreeHeadingAndDataList(lists[1]);
  FreeOnlyinLList(onlyin);
}
