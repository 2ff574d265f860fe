// The report and session tags. A report is read through the tokenizer
// under its lock for the whole scan; every text taken from a report, a file
// name or the request is HTML-escaped before it joins the page, and the
// finished pieces are written as literal text (never expanded again).
//
// A page carries several tags that read the same report (contents and
// body) or the same session listing, so the scanned report and the listing
// are kept and shared: within one request always, across requests while
// the file or directory is unchanged.
#include "web/report_pages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "report/scan.h"
#include "server/base/escape.h"
#include "server/base/os_layer.h"
#include "server/http/request.h"

namespace {

constexpr char kDefaultTitle[] = "No heading available";
constexpr char kSessionInformation[] = "Session Information";
constexpr size_t kLineLimit = 255;
constexpr size_t kCompareNameLimit = 50;
constexpr size_t kTitleLimit = 4095;

constexpr char kErrorBar[] =
    "<table border=0 width=100%>\n  <tr bgcolor=\"#006699\">\n    <td align=left colspan=2>\n      <font size=4 "
    "face=Arial color=\"#FFFFFF\">&nbsp;&nbsp;\n%s\n      </font>\n    </td>\n  <tr>\n</table>\n";
constexpr char kSectionBar[] =
    "%s\n<table border=0 width=\"100%\">\n   <tr bgcolor=\"#006699\">\n      <td align=left colspan=2>\n         "
    "<a name=\"%s\">\n            <font size=4 face=Arial color=\"#FFFFFF\">&nbsp;\n               %s\n            "
    "</font>\n         </a>\n      </td>\n   </tr>\n</table>\n";
constexpr char kCollapsibleHeader[] =
    "%s\n<table border=0 width =100%>\n   <tr bgcolor=\"#F0F0F0\">\n      <td align=\"left\" onclick=\"td(%d)\" "
    "width=\"40%\">\n       <img src=\"blank.gif\" height=\"8\" width=\"12\">\n         <a name=\"%d\">\n            "
    "<b>\n             <img id=\"i%d\" src=\"rsm.gif\" height=\"12\" width=\"12\">\n               <font size=\"2\" "
    "face=\"Arial\">\n                  <a name=\"%s\">\n                     %s\n                  </a>\n          "
    "     </font>\n            </b>\n         </a>\n      </td>\n   </tr>\n</table>\n<div id=\"d%d\" "
    "style='display=none'>\n";
constexpr char kSubSectionHeader[] =
    "%s\n<table border=0 width=100%>\n   <tr bgcolor=\"#F0F0F0\">\n      <td align=\"left\" onclick=\"td(%d)\" "
    "width=\"40%\">\n       <img src=\"blank.gif\" height=\"8\" width=\"22\">\n         <a name=\"%d\">\n            "
    "<b>\n             <img id=\"i%d\" src=\"rsm.gif\" height=\"12\" width=\"12\">\n               <font size=2 "
    "face=\"Arial\">\n                  <a name=\"%s\">\n                     %s\n                  </a>\n          "
    "     </font>\n            </b>\n         </a>\n      </td>\n   </tr>\n</table>\n<div id=\"d%d\" "
    "style='display=none'>\n";
constexpr char kLineRow[] =
    "<table border=0 width=\"100%\">\n   <tr>\n      <td align=\"left\" width=\"40%\">\n       <img "
    "src=\"blank.gif\" height=\"8\" width=\"%d\">\n         <font size=\"1\" face=\"Arial\">\n            %s\n      "
    "   </font>\n      </td>\n      %s\n   </tr>\n</table>\n";
constexpr char kSessionLink[] =
    "<table border=\"0\" width=\"100%\">\n   <tr>\n      <td align=\"left\" width=\"40%\">\n        <img "
    "src=\"blank.gif\" height=\"8\" width=\"%d\">\n        <A href=\"/Survey/ViewSession?%s\" target=_parent>\n     "
    "     <font size=\"1\" face=\"Arial\">\n            %s\n          </font>\n        </A>\n      </td>\n   "
    "</tr>\n</table>\n";
constexpr char kContentsCell[] =
    "<td style=\"border-right;solid grey;border-bottem;solid grey\">\n   <A href=\"#%s\"\n    "
    "onmouseover=\"this.style.color='green';\"\n    onmouseout=\"this.style.color='black';\"\n    title=\"Click "
    "here, to go to\">\n      <b>\n         <font face=Arial size=2>\n            <em>&nbsp;\n              %s\n    "
    "        </em>\n         </font>\n      </b>\n   </A>\n</td>\n";
constexpr char kIndexEntry[] =
    "   <LI>\n      <A HREF=\"/Survey/Survey.Htm?%s#%s\" target=right>\n         %s\n      </A>\n   </LI>\n";
constexpr char kSessionSummary[] =
    "<tr bgcolor=#F0F0F0 font-family:arial>\n   <td>\n      <b>\n         Primary Session\n      </b>\n   </td>\n   "
    "<td>\n      <SPAN id=PrimSession>\n         &nbsp; %s\n      </SPAN>\n   </td>\n</tr>\n<tr bgcolor=#F0F0F0 "
    "font-family:arial>\n    <td>\n      <b>\n         Compare Session\n      </b>\n   </td>\n   <td>\n      <SPAN "
    "id=CompSession>\n         &nbsp; %s\n      </SPAN>\n   </td>\n</tr>\n";
constexpr char kSessionChoiceRow[] =
    "<tr bgcolor=#F0F0F0>\n   <td align=center width=50>\n      <input type=radio name=o1 value=\"%s\" %s "
    "onclick=\"SetPrimSession(this.value,'%s')\">\n   </td>\n   <td align=center width=55>\n      <input type=radio "
    "name=o2 value=\"%s\" %s onclick=\"SetCompSession(this.value,'%s')\">\n   </td>\n   <td>\n      %s\n   </td>\n "
    "</tr>\n";
constexpr char kPrimaryOnlyRow[] =
    "<tr bgcolor=#F0F0F0>\n   <td align=center width=50>\n      <input type=radio name=o1 value=\"%s\" %s "
    "onclick=\"SetPrimSession(this.value,'%s')\">\n   </td>\n   <td align=center width=55>\n      &nbsp;\n   "
    "</td>\n   <td>\n      %s\n   </td>\n</tr>\n";
constexpr char kCompareOnlyRow[] =
    "<tr bgcolor=#F0F0F0>\n   <td align=center width=50>\n      &nbsp;\n   </td>\n   <td align=center width=55>\n "
    "     <input type=radio name=o2 value=\"%s\" %s onclick=\"SetCompSession(this.value,'%s')\">\n   </td>\n   "
    "<td>\n      %s\n   </td>\n</tr>\n";
constexpr char kFilterOption[] = "<OPTION VALUE=%d %s>%s &nbsp</OPTION>\n";

constexpr int kPageSize = kSessionSlots;  // sessions per page of the choice table
constexpr int kPageDigits = 5;            // "Page=" takes at most this many digits
constexpr size_t kFlushSize = 64 * 1024;  // page text is handed on in pieces of about this size
constexpr size_t kKeepLimit = 32u << 20;  // larger reports are scanned but not kept
// A file or directory changed less than this long ago may change again
// within the same time stamp, so its contents are kept for the request only.
constexpr int64_t kSettleNanoseconds = 100 * 1000 * 1000;
constexpr char kScanMarkTag[] = "kellidPageScanMark";
constexpr char kOlderSessions[] = "Older sessions";
constexpr char kNewerSessions[] = "Newer sessions";

// Appends FORMAT with its "%s" and "%d" places filled in order by ARGUMENTS
// (already escaped); every other '%' is page text ("width=100%").
void Fill(std::string* out, const char* format, std::initializer_list<std::string_view> arguments) {
  auto next = arguments.begin();
  const char* at = format;
  for (;;) {
    const char* mark = strchr(at, '%');
    if (mark == nullptr) {
      out->append(at);
      return;
    }
    out->append(at, static_cast<size_t>(mark - at));
    if ((mark[1] == 's' || mark[1] == 'd') && next != arguments.end()) {
      out->append(*next++);
      at = mark + 2;
    } else {
      out->push_back('%');
      at = mark + 1;
    }
  }
}

std::string Fill(const char* format, std::initializer_list<std::string_view> arguments) {
  std::string out;
  Fill(&out, format, arguments);
  return out;
}

// The characters the HTML escape replaces (those of VxlEscapeHtml), and
// NUL, where a text taken as a C string ends.
struct EscapeTable {
  bool special[256] = {};
  constexpr EscapeTable() {
    for (unsigned char c : {'&', '<', '>', '"', '\'', '\0'}) special[c] = true;
  }
};
constexpr EscapeTable kEscapes;

// The first special byte of [FROM, END), or END; sixteen bytes a step
// where the processor has the vector instructions.
inline const char* NextSpecial(const char* from, const char* end) {
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                quote = _mm_set1_epi8('"'), apostrophe = _mm_set1_epi8('\''), nul = _mm_setzero_si128();
  while (end - from >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, lt)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, gt), _mm_cmpeq_epi8(bytes, quote))),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, apostrophe), _mm_cmpeq_epi8(bytes, nul)));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return from + __builtin_ctz(static_cast<unsigned>(mask));
    from += 16;
  }
#endif
  while (from < end && !kEscapes.special[static_cast<unsigned char>(*from)]) ++from;
  return from;
}

// HTML escape of TEXT (up to a NUL) appended in runs between the escaped
// characters.
void AppendHtml(std::string* out, std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  for (;;) {
    const char* run = at;
    at = NextSpecial(at, end);
    out->append(run, static_cast<size_t>(at - run));
    if (at == end) return;
    switch (*at++) {
      case '&': out->append("&amp;", 5); break;
      case '<': out->append("&lt;", 4); break;
      case '>': out->append("&gt;", 4); break;
      case '"': out->append("&quot;", 6); break;
      case '\'': out->append("&#39;", 5); break;
      default: return;  // NUL
    }
  }
}

// Where the line row's places are, found at compile time so that its
// fixed pieces are copied with constant lengths.
constexpr size_t kNoPlace = ~size_t{0};
constexpr size_t PlaceOf(const char* format, int n) {
  int seen = 0;
  for (size_t i = 0; format[i] != '\0'; ++i) {
    if (format[i] != '%' || (format[i + 1] != 's' && format[i + 1] != 'd')) continue;
    if (seen++ == n) return i;
    ++i;
  }
  return kNoPlace;
}
constexpr size_t kRowIndentAt = PlaceOf(kLineRow, 0);
constexpr size_t kRowTextAt = PlaceOf(kLineRow, 1);
constexpr size_t kRowExtraAt = PlaceOf(kLineRow, 2);
static_assert(kRowExtraAt != kNoPlace && PlaceOf(kLineRow, 3) == kNoPlace, "the line row has three places");
constexpr size_t kRowLength = sizeof kLineRow - 1;
constexpr size_t kRowFixed = kRowLength - 6;  // the row without its three places

// isalnum of the C locale, which the daemon keeps (it never sets another),
// without a library call per character of a heading.
inline bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string Html(const char* text) { return VxlEscapeHtml(text ? text : ""); }

struct Number {
  char digits[16];
  std::string_view text;
  explicit Number(long n) {
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, n);
    (void)error;
    text = std::string_view(digits, static_cast<size_t>(end - digits));
  }
};

void Put(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const std::string& piece) {
  TagWriteLiteral(ecb, writer, piece.c_str());
}

// A tag's output gathered into large pieces, each written as literal text.
class PageText {
 public:
  PageText(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer)
      : ecb_(ecb), writer_(writer), buffer_(new char[kFlushSize + 1]), capacity_(kFlushSize) {}
  ~PageText() { Flush(); }
  PageText(const PageText&) = delete;
  PageText& operator=(const PageText&) = delete;
  // Room for N more bytes at the returned place; Commit gives the end of
  // what was written there.
  char* Reserve(size_t n) {
    if (used_ + n > capacity_) Flush();
    if (n > capacity_) {
      capacity_ = n;
      buffer_.reset(new char[capacity_ + 1]);
    }
    return buffer_.get() + used_;
  }
  void Commit(const char* end) { used_ = static_cast<size_t>(end - buffer_.get()); }
  void Append(std::string_view text) {
    if (text.empty()) return;  // an empty view may hold no pointer at all
    char* at = Reserve(text.size());
    memcpy(at, text.data(), text.size());
    Commit(at + text.size());
  }
  void Flush() {
    if (used_ == 0) return;
    buffer_[used_] = '\0';
    TagWriteLiteral(ecb_, writer_, buffer_.get());
    used_ = 0;
  }

 private:
  EXTENSION_CONTROL_BLOCK* ecb_;
  RUVOTagWriter writer_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t used_ = 0;
};

// The HTML escape of TEXT (up to a NUL) written at AT, which has room for
// six bytes per byte of TEXT; the end of what was written.
char* EscapeHtmlAt(char* at, std::string_view text) {
  const char* from = text.data();
  const char* const end = from + text.size();
  for (;;) {
    const char* run = from;
    from = NextSpecial(from, end);
    memcpy(at, run, static_cast<size_t>(from - run));
    at += from - run;
    if (from == end) return at;
    const char* reference;
    size_t length;
    switch (*from++) {
      case '&': reference = "&amp;", length = 5; break;
      case '<': reference = "&lt;", length = 4; break;
      case '>': reference = "&gt;", length = 4; break;
      case '"': reference = "&quot;", length = 6; break;
      case '\'': reference = "&#39;", length = 5; break;
      default: return at;  // NUL
    }
    memcpy(at, reference, length);
    at += length;
  }
}

std::string ReportPath(const char* name) { return std::string(SurveyReportDirectory()) + "/" + name; }

// The report name of the request, when it is one a page may show.
const char* RequestedReport(EXTENSION_CONTROL_BLOCK* ecb, bool* given) {
  const char* name = GetEcbParameters(ecb);
  *given = name != nullptr;
  return name != nullptr && IsReportName(name) ? name : nullptr;
}

// ---- Kept listings and scans -------------------------------------------

// What identifies one state of a file or directory.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
};

bool operator==(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
bool SameStamp(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified &&
         a.changed == b.changed;
}

FileStamp StampOf(const struct stat& status) {
  FileStamp stamp;
  stamp.device = status.st_dev;
  stamp.inode = status.st_ino;
  stamp.size = status.st_size;
  stamp.modified = status.st_mtim;
  stamp.changed = status.st_ctim;
  return stamp;
}

int64_t Nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// True when STAMP's last change lies far enough back that any later change
// gets another time stamp (file times advance in coarse steps).
bool Settled(const FileStamp& stamp) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t last = std::max(Nanoseconds(stamp.modified), Nanoseconds(stamp.changed));
  return Nanoseconds(now) - last > kSettleNanoseconds;
}

// A number of the request's own, the same for every tag of the request (0
// without a server request: then only settled entries are shared).
std::atomic<uint64_t> lastScanMark{0};

uint64_t RequestMark(EXTENSION_CONTROL_BLOCK* ecb) {
  auto* request = ecb != nullptr ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
  if (request == nullptr || request->workingSet == nullptr) return 0;
  if (const char* held = VxlRuvoFindTag(request, kScanMarkTag)) return strtoull(held, nullptr, 10);
  const uint64_t mark = ++lastScanMark;
  char text[24];
  snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(mark));
  if (VxlRuvoPushTag(request, &request->tagStack, kScanMarkTag, text) != 0) return 0;
  const char* held = VxlRuvoFindTag(request, kScanMarkTag);
  return held != nullptr && strcmp(held, text) == 0 ? mark : 0;
}

// One kept result: what it was made from and for whom it holds.
template <class T>
struct Kept {
  std::string key;
  FileStamp stamp;
  uint64_t mark = 0;     // the request it was made for
  bool settled = false;  // may serve every request while the stamp holds
  std::shared_ptr<const T> value;
};

using SessionNames = std::vector<std::string>;

// One token of a scanned report: its lexeme, NUL-terminated, in the text.
struct ReportToken {
  ScanToken kind;
  size_t offset;
  size_t length;
};
struct ScannedReport {
  std::string text;
  std::vector<ReportToken> tokens;
  const char* Lexeme(const ReportToken& t) const { return text.data() + t.offset; }
};

// The last session listing and the last scanned report. keptLock is taken
// alone, never while another lock is held, and only to look up or replace
// these two entries (never while listing or scanning).
std::mutex keptLock;
Kept<SessionNames> keptListing;
Kept<ScannedReport> keptReport;

template <class T>
std::shared_ptr<const T> Lookup(const Kept<T>& kept, const std::string& key, const FileStamp& stamp,
                                uint64_t mark) {
  std::lock_guard<std::mutex> guard(keptLock);
  if (kept.value == nullptr || kept.key != key || !SameStamp(kept.stamp, stamp)) return nullptr;
  if (!kept.settled && (mark == 0 || kept.mark != mark)) return nullptr;
  return kept.value;
}

template <class T>
void Keep(Kept<T>* kept, const std::string& key, const FileStamp& stamp, uint64_t mark,
          std::shared_ptr<const T> value) {
  const bool settled = Settled(stamp);
  if (!settled && mark == 0) return;
  std::shared_ptr<const T> replaced;  // released after the lock
  std::lock_guard<std::mutex> guard(keptLock);
  kept->key = key;
  kept->stamp = stamp;
  kept->mark = mark;
  kept->settled = settled;
  replaced = std::move(kept->value);
  kept->value = std::move(value);
}

// Every session of DIRECTORY, newest first. The time stamp in the name is
// fixed-width and zero-padded, so name order is capture order; no file's
// status is read unless the directory entry leaves its type open.
std::shared_ptr<const SessionNames> Sessions(const char* directory, uint64_t mark) {
  static const auto none = std::make_shared<const SessionNames>();
  const std::string key = directory != nullptr ? directory : "";
  const int fd = open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return none;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    close(fd);
    return none;
  }
  const FileStamp stamp = StampOf(status);
  if (auto kept = Lookup(keptListing, key, stamp, mark)) {
    close(fd);
    return kept;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return none;
  }
  auto names = std::make_shared<SessionNames>();
  while (const dirent* d = readdir(dir)) {
    if (!IsSessionName(d->d_name)) continue;
    if (d->d_type != DT_REG) {
      struct stat entry;
      if (d->d_type != DT_UNKNOWN && d->d_type != DT_LNK) continue;
      if (fstatat(fd, d->d_name, &entry, 0) != 0 || !S_ISREG(entry.st_mode)) continue;
    }
    names->emplace_back(d->d_name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end(), [](const std::string& a, const std::string& b) { return a > b; });
  std::shared_ptr<const SessionNames> listing = std::move(names);
  Keep(&keptListing, key, stamp, mark, listing);
  return listing;
}

// The report at PATH scanned once (the tokenizer lock held for the scan);
// null when it is no regular file or cannot be opened.
std::shared_ptr<const ScannedReport> Scanned(const std::string& path, uint64_t mark) {
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) return nullptr;
  struct stat status;
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
    fclose(file);
    return nullptr;
  }
  const FileStamp stamp = StampOf(status);
  if (auto kept = Lookup(keptReport, path, stamp, mark)) {
    fclose(file);
    return kept;
  }
  auto report = std::make_shared<ScannedReport>();
  report->text.reserve(static_cast<size_t>(status.st_size) + static_cast<size_t>(status.st_size) / 16 + 64);
  report->tokens.reserve(static_cast<size_t>(status.st_size) / 32 + 16);
  {
    ScanLockGuard lock;
    ScanFpSetup(file);
    for (ScanToken token = ScanGetNextToken(); token != TOKEN_END; token = ScanGetNextToken()) {
      // Kept whole; the page reads each lexeme as a C string, up to a NUL.
      size_t length = 0;
      const char* lexeme = ScanPeekLexeme(&length);
      if (lexeme == nullptr) length = 0;
      report->tokens.push_back({token, report->text.size(), length});
      if (lexeme != nullptr) report->text.append(lexeme, length + 1);  // with its NUL
      else report->text.push_back('\0');
    }
    ScanRemoveInput();
  }
  fclose(file);
  std::shared_ptr<const ScannedReport> scanned = std::move(report);
  if (scanned->text.size() <= kKeepLimit) Keep(&keptReport, path, stamp, mark, scanned);
  return scanned;
}

// Opens the report NAME for a tag; writes the error bar and gives null when
// NAME is not a report name or the file cannot be read.
std::shared_ptr<const ScannedReport> OpenReport(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer,
                                                const char* requested, const char* name,
                                                const char* errorFormat) {
  const std::string path = ReportPath(name ? name : requested);
  if (name != nullptr)
    if (auto report = Scanned(path, RequestMark(ecb))) return report;
  std::string message = Fill(errorFormat, {path});
  if (message.size() > 199) message.resize(199);
  printErrMsg(ecb, writer, VxlEscapeHtml(message).c_str());
  return nullptr;
}

struct Title {
  char* owned = nullptr;
  const char* text = kDefaultTitle;
  explicit Title(char* taken) : owned(taken) {
    if (taken) text = taken;
  }
  ~Title() { free_HeadingTitleBuf(owned); }
  Title(const Title&) = delete;
  Title& operator=(const Title&) = delete;
};

char* TitleOf(ScanToken token, const char* lexeme) {
  return token == TOKEN_COMPARE_TITLE ? get_compare_title_from_lexeme(lexeme) : get_title_from_lexeme(lexeme);
}

// The choice table's page a request asks for: "Page=N" among its
// parameters, N a small non-negative number; anything else is page 0.
int RequestedPage(EXTENSION_CONTROL_BLOCK* ecb) {
  const char* arguments = GetEcbParameters(ecb);
  if (arguments == nullptr) return 0;
  int page = 0;
  std::string_view rest = arguments;
  while (!rest.empty()) {
    const size_t end = rest.find_first_of("&\r\n");
    std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    if (piece.size() < 5 || strncasecmp(piece.data(), "Page=", 5) != 0) continue;
    const std::string_view value = piece.substr(5);
    int n = 0;
    bool number = !value.empty() && value.size() <= kPageDigits;
    for (char c : value) {
      if (!isdigit(static_cast<unsigned char>(c))) number = false;
      else n = n * 10 + (c - '0');
    }
    page = number ? n : 0;
  }
  return page;
}

// The first index and the page shown for PAGE of COUNT sessions (a page
// past the end shows the last one).
int ShownPage(int page, size_t count) {
  const int last = count == 0 ? 0 : static_cast<int>((count - 1) / kPageSize);
  return std::min(page, last);
}

}  // namespace

std::vector<std::string> ListSessions(const char* directory, const char* leaveOut) {
  const std::shared_ptr<const SessionNames> all = Sessions(directory, 0);
  std::vector<std::string> names;
  names.reserve(all->size());
  for (const std::string& name : *all)
    if (leaveOut == nullptr || name != leaveOut) names.push_back(name);
  return names;
}

namespace {

// Up to kSessionSlots owned copies for the request behind ECB.
void PreviousSessions(EXTENSION_CONTROL_BLOCK* ecb, char* names[kSessionSlots], const char* leaveOut) {
  for (int i = 0; i < kSessionSlots; ++i) names[i] = nullptr;
  const std::shared_ptr<const SessionNames> all = Sessions(SurveyReportDirectory(), RequestMark(ecb));
  int stored = 0;
  for (size_t i = 0; i < all->size() && stored < kSessionSlots; ++i)
    if (leaveOut == nullptr || (*all)[i] != leaveOut) names[stored++] = strdup((*all)[i].c_str());
}

}  // namespace

void GetPreviousSessions(char* names[kSessionSlots], const char* leaveOut) {
  PreviousSessions(nullptr, names, leaveOut);
}

void FreePreviousSessions(char* names[kSessionSlots]) {
  for (int i = 0; i < kSessionSlots; ++i) {
    free(names[i]);
    names[i] = nullptr;
  }
}

char* get_title_from_lexeme(const char* lexeme) {
  if (lexeme == nullptr) return nullptr;
  const char* first = lexeme;
  while (*first && !IsLetterOrDigit(*first)) ++first;
  if (*first == '\0') return nullptr;
  const char* last = first;
  for (const char* at = first + 1; *at; ++at)
    if (IsLetterOrDigit(*at) || *at == ')') last = at;
  return strndup(first, static_cast<size_t>(last - first + 1));
}

char* get_compare_title_from_lexeme(const char* lexeme) {
  if (lexeme == nullptr) return nullptr;
  const char* directory = SurveyReportDirectory();
  const size_t n = strlen(directory);
  const char* one = strstr(lexeme, directory);
  const char* two = one ? strstr(one + n, directory) : nullptr;
  if (two == nullptr) return nullptr;
  auto nameAfter = [n](const char* at) {
    at += n;
    if (*at) ++at;  // the '/'
    size_t length = 0;
    while (at[length] && !isspace(static_cast<unsigned char>(at[length])) && length < kCompareNameLimit) ++length;
    return std::string(at, length);
  };
  std::string title = "Compare of " + nameAfter(one) + " and " + nameAfter(two);
  if (title.size() > kTitleLimit) title.resize(kTitleLimit);
  return strdup(title.c_str());
}

void free_HeadingTitleBuf(char* title) { free(title); }

void printErrMsg(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* message) {
  if (writer == nullptr) return;
  Put(ecb, writer, Fill(kErrorBar, {message ? message : ""}));
}

int FormSurveyInfo(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  bool given = false;
  const char* name = RequestedReport(ecb, &given);
  if (!given) {
    printErrMsg(ecb, writer, "ERROR1: No file name specified");
    return 0;
  }
  if (name == nullptr) {
    // Not a stored report: nothing of the request is shown but the refusal.
    printErrMsg(ecb, writer, "ERROR: Could not open Survey text file");
    return 0;
  }
  const std::string shown = Html(name);
  PageText page(ecb, writer);
  std::string row;  // one block's HTML before it joins the page
  std::string* out = &row;
  int counter = 0;
  Fill(out, kSectionBar, {"", kSessionInformation, kSessionInformation});
  Fill(out, kCollapsibleHeader, {"", "0", "0", "0", "Primary Session", "Primary Session", "0"});
  counter = 1;
  Fill(out, kLineRow, {"32", shown, ""});
  Fill(out, kCollapsibleHeader, {"</div>", "1", "1", "1", "Previous Sessions", "Previous Sessions", "1"});
  counter = 2;
  bool section = true, subSection = false;
  char* sessions[kSessionSlots];
  PreviousSessions(ecb, sessions, name);
  for (char* session : sessions) {
    if (session == nullptr) continue;
    const std::string s = Html(session);
    Fill(out, kSessionLink, {"32", s, s});
  }
  FreePreviousSessions(sessions);
  page.Append(row);
  page.Flush();

  const std::shared_ptr<const ScannedReport> report =
      OpenReport(ecb, writer, name, name, "ERROR: Could not open Survey text file %s\n");
  if (report == nullptr) return 0;
  auto closeBlocks = [&]() {
    std::string_view tags;
    if (subSection && section) tags = "\t</div>\n</div>\n";
    else if (subSection) tags = "\t</div>\n";
    else if (section) tags = "</div>\n";
    section = subSection = false;
    return tags;
  };
  std::string text;
  for (const ReportToken& token : report->tokens) {
    const char* lexeme = report->Lexeme(token);
    switch (token.kind) {
      case TOKEN_BANNER:
        page.Append("\n");
        break;
      case TOKEN_HEADING1:
      case TOKEN_COMPARE_TITLE: {
        Title title(TitleOf(token.kind, lexeme));
        text.clear();
        AppendHtml(&text, title.text);
        row.clear();
        Fill(&row, kSectionBar, {closeBlocks(), text, text});
        page.Append(row);
        break;
      }
      case TOKEN_HEADING2: {
        Title title(TitleOf(token.kind, lexeme));
        text.clear();
        AppendHtml(&text, title.text);
        const Number n(counter);
        row.clear();
        Fill(&row, kCollapsibleHeader, {closeBlocks(), n.text, n.text, n.text, text, text, n.text});
        page.Append(row);
        section = true;
        ++counter;
        break;
      }
      case TOKEN_HEADING3: {
        Title title(TitleOf(token.kind, lexeme));
        text.clear();
        AppendHtml(&text, title.text);
        const Number n(counter);
        row.clear();
        Fill(&row, kSubSectionHeader, {subSection ? "\t</div>" : "", n.text, n.text, n.text, text, text, n.text});
        page.Append(row);
        subSection = true;
        ++counter;
        break;
      }
      case TOKEN_TEXT: {
        // The line row written straight into the page, the line escaped in place.
        std::string_view line(lexeme, std::min(token.length, kLineLimit));
        char* at = page.Reserve(kRowFixed + 2 + 4 + 6 * line.size());
        memcpy(at, kLineRow, kRowIndentAt);
        at += kRowIndentAt;
        memcpy(at, subSection ? "52" : "32", 2);
        at += 2;
        memcpy(at, kLineRow + kRowIndentAt + 2, kRowTextAt - kRowIndentAt - 2);
        at += kRowTextAt - kRowIndentAt - 2;
        if (!line.empty() && (line[0] == '<' || line[0] == '>')) {
          memcpy(at, line[0] == '<' ? "&lt " : "&gt ", 4);
          at += 4;
          line.remove_prefix(1);
        }
        at = EscapeHtmlAt(at, line);
        // The extra cell is empty: the pieces around it follow each other.
        memcpy(at, kLineRow + kRowTextAt + 2, kRowExtraAt - kRowTextAt - 2);
        at += kRowExtraAt - kRowTextAt - 2;
        memcpy(at, kLineRow + kRowExtraAt + 2, kRowLength - kRowExtraAt - 2);
        page.Commit(at + kRowLength - kRowExtraAt - 2);
        break;
      }
      default:
        break;
    }
  }
  page.Append(closeBlocks());
  return 0;
}

int SurveyTableOfContents(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  bool given = false;
  const char* name = RequestedReport(ecb, &given);
  if (!given) {
    printErrMsg(ecb, writer, "ERROR2: No file name specified");
    return 0;
  }
  Put(ecb, writer, Fill(kContentsCell, {kSessionInformation, kSessionInformation}));
  const std::shared_ptr<const ScannedReport> report =
      OpenReport(ecb, writer, "", name, "ERROR: Could not open Survey text file\n        %s\n");
  if (report == nullptr) return 0;
  PageText page(ecb, writer);
  std::string text, row;
  for (const ReportToken& token : report->tokens) {
    if (token.kind != TOKEN_HEADING1 && token.kind != TOKEN_COMPARE_TITLE) continue;
    Title title(TitleOf(token.kind, report->Lexeme(token)));
    if (title.owned == nullptr) continue;
    text.clear();
    AppendHtml(&text, title.text);
    row.clear();
    Fill(&row, kContentsCell, {text, text});
    page.Append(row);
  }
  return 0;
}

int FormIdxTree(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  bool given = false;
  const char* name = RequestedReport(ecb, &given);
  if (!given) {
    printErrMsg(ecb, writer, "ERROR3: No file name specified");
    return 0;
  }
  const std::string reportName = Html(name ? name : "");
  Put(ecb, writer, "<UL>\n");
  Put(ecb, writer, Fill(kIndexEntry, {reportName, kSessionInformation, kSessionInformation}));
  const std::shared_ptr<const ScannedReport> report =
      OpenReport(ecb, writer, "", name, "ERROR: Could not open Survey text file %s\n");
  if (report == nullptr) return 0;
  PageText page(ecb, writer);
  std::string text, row;
  bool inner = false;
  for (const ReportToken& token : report->tokens) {
    if (token.kind != TOKEN_HEADING1 && token.kind != TOKEN_HEADING2 && token.kind != TOKEN_COMPARE_TITLE) continue;
    if (token.kind == TOKEN_HEADING1 && inner) {
      page.Append("</UL>\n");
      inner = false;
    } else if (token.kind == TOKEN_HEADING2 && !inner) {
      page.Append("<UL>\n");
      inner = true;
    }
    Title title(TitleOf(token.kind, report->Lexeme(token)));
    if (title.owned == nullptr) continue;
    text.clear();
    AppendHtml(&text, title.text);
    row.clear();
    Fill(&row, kIndexEntry, {reportName, text, text});
    page.Append(row);
  }
  return 0;
}

int FormDHTMLSessionTable(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  char primary[4096], compare[4096];
  GetChosenSessions(primary, sizeof primary, compare, sizeof compare);
  std::string first = primary;
  if (first.empty()) {
    const std::shared_ptr<const SessionNames> all = Sessions(SurveyReportDirectory(), RequestMark(ecb));
    if (!all->empty()) first = all->front();
  }
  Put(ecb, writer, Fill(kSessionSummary, {Html(first.c_str()), compare[0] ? Html(compare) : "None"}));
  return 0;
}

int FormDHTMLFileSessionTable(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  char primary[4096], compare[4096];
  GetChosenSessions(primary, sizeof primary, compare, sizeof compare);
  const std::shared_ptr<const SessionNames> all = Sessions(SurveyReportDirectory(), RequestMark(ecb));
  const size_t from = static_cast<size_t>(ShownPage(RequestedPage(ecb), all->size())) * kPageSize;
  std::string table;
  std::string* out = &table;
  bool primaryListed = false, compareListed = false;
  for (size_t i = from; i < all->size() && i < from + kPageSize; ++i) {
    const char* session = (*all)[i].c_str();
    const bool isPrimary = stricmp(session, primary) == 0, isCompare = stricmp(session, compare) == 0;
    primaryListed |= isPrimary;
    compareListed |= isCompare;
    const std::string s = Html(session), script = Html(VxlEscapeScript(session).c_str());
    Fill(out, kSessionChoiceRow, {s, isPrimary ? "checked" : "", script, s, isCompare ? "checked" : "", script, s});
  }
  const std::string newest = Html(all->empty() ? "" : all->front().c_str());
  Fill(out, kPrimaryOnlyRow, {newest, primaryListed ? "" : "checked", newest, "Select Most Recent Session"});
  Fill(out, kCompareOnlyRow, {"", compareListed ? "" : "checked", "", "View Primary Session Only"});
  Put(ecb, writer, table);
  return 0;
}

int FormSessionPages(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  const std::shared_ptr<const SessionNames> all = Sessions(SurveyReportDirectory(), RequestMark(ecb));
  const size_t count = all->size();
  if (count <= static_cast<size_t>(kPageSize)) return 0;
  const int shown = ShownPage(RequestedPage(ecb), count);
  const bool preOptions = ecb != nullptr && ecb->lpszPathInfo != nullptr &&
                          stricmp(ecb->lpszPathInfo, "/Survey/PreOpts.Htm") == 0;
  const char* url = preOptions ? "/Survey/PreOpts.Htm" : "/Survey/Options.Htm";
  const size_t first = static_cast<size_t>(shown) * kPageSize + 1;
  const size_t last = std::min(count, first + kPageSize - 1);
  char line[256];
  std::string out = "<p class=\"pages\">\n";
  snprintf(line, sizeof line, "   <span>Sessions %zu to %zu of %zu</span>\n", first, last, count);
  out += line;
  if (shown > 0) {
    snprintf(line, sizeof line, "   <a id=\"newer\" href=\"%s?Page=%d\" target=_top>%s</a>\n", url, shown - 1,
             kNewerSessions);
    out += line;
  }
  if (last < count) {
    snprintf(line, sizeof line, "   <a id=\"older\" href=\"%s?Page=%d\" target=_top>%s</a>\n", url, shown + 1,
             kOlderSessions);
    out += line;
  }
  out += "</p>\n";
  Put(ecb, writer, out);
  return 0;
}

int FormDetailFilter(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  if (writer == nullptr) return 0;
  Put(ecb, writer, Fill(kFilterOption, {"5", "", "Show All Details and Differences"}));
  return 0;
}

int FormReportFileName(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long) {
  bool given = false;
  const char* requested = RequestedReport(ecb, &given);
  std::string name;
  if (requested != nullptr) {
    if (FILE* f = fopen(ReportPath(requested).c_str(), "r")) {
      fclose(f);
      name = requested;
    }
  }
  if (name.empty()) {
    const std::shared_ptr<const SessionNames> all = Sessions(SurveyReportDirectory(), RequestMark(ecb));
    if (!all->empty()) {
      name = all->front();
    } else {
      char made[256] = {};
      if (GenerateNewReportFile(ecb, made, sizeof made) == 0 && IsSessionName(made)) name = made;
    }
  }
  if (writer != nullptr) Put(ecb, writer, "?" + Html(name.c_str()));
  return 0;
}
