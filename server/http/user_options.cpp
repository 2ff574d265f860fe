// The user options applied by name: on/off options kept as bits of the
// working set's flags, valued options with their ranges, their defaults,
// and the option text that the generated INI file carries back to the next
// configuration.
#include <cstring>
#include <string>
#include <strings.h>

#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/pool_strings.h"
#include "server/http/reader.h"
#include "server/http/startup.h"

// Turns named option settings into flag bits and fields of a working set and into a few
// process-wide numbers, and keeps the accepted settings as text. A setting enters through
// VxlRuvoConfigureUserOptions, which refuses text that would break the entry format, takes the
// working set section, lets Apply match the name and check the value, and passes only accepted
// settings on to RecordOption. On/off options come from one table whose polarity says whether a
// set bit means on or off, so a bit must be read with the same table that wrote it. ResetToDefault
// skips this path, restores the defaults and empties the text.
std::atomic<int> VxlRuvoUserExpirationDays{30};
std::atomic<int> VxlRuvoUserExpirationMinutes{0};
std::atomic<int> VxlRuvoReleaseFreeMemoryMinutes{30};
std::atomic<int> VxlRuvoForceBadPostFailure{0};

// The row with the null name ends the loops over this table, so a new option goes before it.
// FindFlag ignores case and returns the first match.
const VxlUserOptionFlag VxlRuvoDefaultUserOptionFlags[] = {
    {"IpSecurity", 0x20, 0, 0},
    {"UrlSynchronization", 0x80, 0, 0},
    {"RequestLogging", 0x100, 1, 0},
    {"ActiveDiscovery", 0x4, 0, 0},
    {"AutoDeleteUsers", 0x200, 0, 1},
    {"DiscoveryMaster", 0x400, 0, 0},
    {"FullDiscovery", 0x800, 1, 0},
    {"AnonymousAccess", 0x10, 0, 1},
    {"AutoDisableServer", 0x4000, 1, 1},
    {"SleepModeCheck", 0x40000, 1, 1},
    {"LocalSecurityAccess", 0x80000, 1, 0},
    {"Scheduler", 0x200000, 0, 1},
    {"TargetFileDelete", 0x2000000, 0, 1},
    {nullptr, 0, 0, 0},
};

namespace {

constexpr const char* kFunction = "VxlRuvoConfigureUserOptions";
constexpr uint32_t kDefaultDiscoveryInterval = 15;

const VxlUserOptionFlag* FindFlag(const char* name) {
  for (const VxlUserOptionFlag* f = VxlRuvoDefaultUserOptionFlags; f->name != nullptr; ++f)
    if (strcasecmp(f->name, name) == 0) return f;
  return nullptr;
}

// With polarity 1 the option is on when its bit is set, with polarity 0 when its bit is clear.
// IpSecurity has polarity 0: switching it on clears 0x20, switching it off sets it.
void SetFlagOption(RUVOWorkingSet* ws, const VxlUserOptionFlag& f, bool on) {
  if (on == (f.polarity == 1))
    ws->flags |= f.bit;
  else
    ws->flags &= ~f.bit;
}

// True when VALUE is a leading part of WORD, so the words may be shortened. An empty VALUE matches
// any word, which is why OnOffWord deals with it first.
bool IsPrefixOf(const char* value, const char* word) {
  size_t n = strlen(value);
  return n <= strlen(word) && strncasecmp(value, word, n) == 0;
}

// 1 on, 0 off, -1 neither.
int OnOffWord(const char* value) {
  if (value[0] == '\0') return 1;
  // The on words are tried first, which settles the shared letter: "o" gives on through "on",
  // while "of" matches only "off". A digit such as "1" matches no word and gives -1.
  for (const char* w : {"enabled", "true", "on", "yes"})
    if (IsPrefixOf(value, w)) return 1;
  for (const char* w : {"disabled", "false", "off", "no"})
    if (IsPrefixOf(value, w)) return 0;
  return -1;
}

// Plain unsigned decimal digits, nothing else, within [low, high].
bool ParseUnsigned(const char* value, uint64_t low, uint64_t high, uint64_t* out) {
  if (value[0] == '\0') return false;
  uint64_t n = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    unsigned digit = static_cast<unsigned>(*p - '0');
    // Tested before the multiplication, so n cannot pass HIGH or overflow. With high 365 and n 36,
    // digit 5 gives 360 / 10 = 36 and is taken; digit 6 gives 359 / 10 = 35 and is refused. HIGH
    // must be at least 9, since high - digit is unsigned; the smallest bound passed in this file
    // is 60.
    if (n > (high - digit) / 10) return false;
    n = n * 10 + digit;
  }
  // The lower bound can be judged only after the last digit. On a refusal *out keeps its old
  // value.
  if (n < low) return false;
  *out = n;
  return true;
}

// Texts go into INI files: a line break or ";" would start another entry.
bool SafeText(const char* text) { return strpbrk(text, "\r\n;") == nullptr; }

void Ignored(const char* name, const char* value, const char* why) {
  if (DebugCategory(kDebugInformation | kDebugBasic))
    DebugOutput("%s[-]: %s=%s%s\n", kFunction, name, value, why);
}

// Removes an earlier entry NAME (or NAME=...) from the option text, then
// appends NAME, and "=" VALUE when the value is not empty.
void RecordOption(RUVOWorkingSet* ws, const char* name, const char* value) {
  // Setting "scheduler" to "off" in "Scheduler;BodyLimit=500" drops the first entry, keeps the
  // second and gives "BodyLimit=500;scheduler=off". Repeated settings therefore do not make the
  // text grow, and the newest stands last.
  std::string text = ws->optionText != nullptr ? ws->optionText : "";
  std::string kept;
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    std::string entryName = entry.substr(0, entry.find('='));
    if (!entry.empty() && strcasecmp(entryName.c_str(), name) != 0) {
      if (!kept.empty()) kept += ';';
      kept += entry;
    }
    // Steps over the separator; after the last entry this is size + 1, which ends the loop.
    start = end + 1;
  }
  if (!kept.empty()) kept += ';';
  kept += name;
  if (value[0] != '\0') {
    kept += '=';
    kept += value;
  }
  VxlRuvoCopyString(&ws->poolRoot, &ws->poolGroup, &ws->optionText, kept.c_str(), VXL_HERE);
}

// Applies one option; true when it was accepted (and is to be recorded).
bool Apply(RUVOWorkingSet* ws, const char* name, const char* value) {
  // A branch that refuses returns before it stores anything, so false means that no setting
  // changed. An unknown name falls through to the last return.
  uint64_t n = 0;
  if (const VxlUserOptionFlag* f = FindFlag(name)) {
    int on = OnOffWord(value);
    if (on < 0) {
      Ignored(name, value, " unknown flag set string, ignored");
      return false;
    }
    SetFlagOption(ws, *f, on == 1);
    // With kWsNoHostEntry this option stays off: the request is accepted and recorded, but the bit
    // is put back at once. SetOptionDefaults keeps the same rule.
    if ((ws->flags & kWsNoHostEntry) && strcasecmp(name, "ActiveDiscovery") == 0)
      SetFlagOption(ws, *f, false);
    return true;
  }
  if (strcasecmp(name, "UserExpiration") == 0 || strcasecmp(name, "UserExpirationDays") == 0) {
    if (!ParseUnsigned(value, 1, 365, &n)) return false;
    VxlRuvoUserExpirationDays = static_cast<int>(n);
    return true;
  }
  if (strcasecmp(name, "UserExpirationMinutes") == 0) {
    if (!ParseUnsigned(value, 1, 1440, &n)) return false;
    VxlRuvoUserExpirationMinutes = static_cast<int>(n);
    return true;
  }
  if (strcasecmp(name, "ReleaseFreeMemoryMinutes") == 0) {
    if (!ParseUnsigned(value, 0, 1440, &n)) return false;
    VxlRuvoReleaseFreeMemoryMinutes = static_cast<int>(n);
    return true;
  }
  if (strcasecmp(name, "DiscoveryInterval") == 0) {
    if (!ParseUnsigned(value, 1, 60, &n)) return false;
    for (int i = 0; i < ws->addressCount && ws->discoveryIntervals != nullptr; ++i)
      ws->discoveryIntervals[i] = static_cast<int>(n);
    return true;
  }
  // The digits after the 14 letters are the index of the address: "DiscoveryGroup2" with value "7"
  // sets discoveryGroups[2] to 7. The bare name without a number ends as unknown.
  if (strncasecmp(name, "DiscoveryGroup", 14) == 0 && name[14] != '\0') {
    uint64_t index = 0;
    if (!ParseUnsigned(name + 14, 0, 0xFFFF, &index) || !ParseUnsigned(value, 0, 255, &n)) return false;
    // The index comes from the option's name, so it is held against the number of addresses before
    // the write.
    if (ws->discoveryGroups == nullptr || index >= static_cast<uint64_t>(ws->addressCount)) return false;
    ws->discoveryGroups[index] = static_cast<int>(n);
    return true;
  }
  if (strcasecmp(name, "DefaultLanguage") == 0) {
    const char* language = value[0] != '\0' ? value : OSGetDefaultLanguage();
    snprintf(ws->defaultLanguage, sizeof ws->defaultLanguage, "%.3s", language);
    return true;
  }
  if (strcasecmp(name, "ClientProxy") == 0) {
    snprintf(ws->clientProxy, sizeof ws->clientProxy, "%s", value);
    return true;
  }
  if (strcasecmp(name, "ClientProxySet") == 0) {
    int on = OnOffWord(value);
    if (on < 0) {
      Ignored(name, value, " unknown flag set string, ignored");
      return false;
    }
    // Off erases the stored proxy; on changes nothing, because no earlier address is kept to
    // restore.
    if (on == 0) ws->clientProxy[0] = '\0';
    return true;
  }
  if (strcasecmp(name, "ForceBadPostFailure") == 0) {
    char form[260];
    // Only the answer counts here; the text in FORM is not used.
    if (!VxlRuvoIsDebugFormAvailable(form, sizeof form)) return false;
    int on = OnOffWord(value);
    if (on < 0) {
      Ignored(name, value, " unknown flag set string, ignored");
      return false;
    }
    VxlRuvoForceBadPostFailure = on;
    return true;
  }
  if (strcasecmp(name, "HeadTimeoutSeconds") == 0) {
    if (!ParseUnsigned(value, 1, 600, &n)) return false;
    ws->headDeadline = static_cast<uint32_t>(n);
    return true;
  }
  if (strcasecmp(name, "BodyMinimumRate") == 0) {
    if (!ParseUnsigned(value, 1, 0xFFFFFFFFu, &n)) return false;
    ws->bodyMinimumRate = static_cast<uint32_t>(n);
    return true;
  }
  if (strcasecmp(name, "RelayReadTimeoutSeconds") == 0) {
    // Out of range is clamped, not refused: a too long wait would hold a
    // request thread, a zero one would fail every relayed page.
    if (!ParseUnsigned(value, 0, 0xFFFFFFFFu, &n)) return false;
    if (n < kRelayReadLowestSeconds) n = kRelayReadLowestSeconds;
    if (n > kRelayReadHighestSeconds) n = kRelayReadHighestSeconds;
    ws->relayReadTimeout = static_cast<uint32_t>(n);
    return true;
  }
  if (strcasecmp(name, "BodyLimit") == 0) {
    // Zero is refused because the client's BodyLimit reads a stored zero as "not set".
    if (!ParseUnsigned(value, 1, uint64_t{1} << 40, &n)) return false;
    ws->bodyLimit = n;
    return true;
  }
  return false;
}

}  // namespace

// The reverse of SetFlagOption: 1 on, 0 off, -1 for a name that is not in the table. With 0x20
// set, IpSecurity has a set bit against polarity 0, so the answer is 0.
int VxlRuvoUserOptionOnFlags(uint32_t flags, const char* name) {
  const VxlUserOptionFlag* f = FindFlag(name);
  if (f == nullptr) return -1;
  bool set = (flags & f->bit) != 0;
  return set == (f->polarity == 1) ? 1 : 0;
}

int VxlRuvoUserOptionOn(const RUVOWorkingSet* ws, const char* name) { return VxlRuvoUserOptionOnFlags(ws->flags, name); }

// Takes no section itself; VxlRuvoConfigureUserOptions calls it with the working set section held.
// The four numbers reset first belong to the whole process, so resetting one working set resets
// them for the others too.
void SetOptionDefaults(RUVOWorkingSet* ws) {
  VxlRuvoUserExpirationDays = 30;
  VxlRuvoUserExpirationMinutes = 0;
  VxlRuvoReleaseFreeMemoryMinutes = 30;
  VxlRuvoForceBadPostFailure = 0;
  for (const VxlUserOptionFlag* f = VxlRuvoDefaultUserOptionFlags; f->name != nullptr; ++f)
    SetFlagOption(ws, *f, f->defaultOn == 1);
  // Has to follow the loop, which writes this bit from the table. The result of FindFlag is used
  // unchecked, so the ActiveDiscovery row must stay in the table.
  if (ws->flags & kWsNoHostEntry) SetFlagOption(ws, *FindFlag("ActiveDiscovery"), false);
  snprintf(ws->defaultLanguage, sizeof ws->defaultLanguage, "%.3s", OSGetDefaultLanguage());
  ws->clientProxy[0] = '\0';
  for (int i = 0; i < ws->addressCount; ++i) {
    if (ws->discoveryIntervals != nullptr) ws->discoveryIntervals[i] = kDefaultDiscoveryInterval;
    if (ws->discoveryGroups != nullptr) ws->discoveryGroups[i] = 0;
    if (ws->discoveryTables != nullptr) ws->discoveryTables[i] = nullptr;
  }
  ws->headDeadline = kReaderDefaultHeadDeadline;
  ws->bodyMinimumRate = kReaderDefaultBodyMinimumRate;
  ws->bodyLimit = kReaderDefaultBodyLimit;
  ws->relayReadTimeout = kRelayReadDefaultSeconds;
  if (ws->optionText != nullptr) ws->optionText[0] = '\0';
}

void VxlRuvoConfigureUserOptions(RUVOWorkingSet* ws, const char* name, const char* value) {
  if (ws == nullptr || name == nullptr || name[0] == '\0') return;
  // For an on/off option the empty text means on.
  if (value == nullptr) value = "";
  if (!SafeText(name) || !SafeText(value)) {
    if (DebugCategory(kDebugInformation | kDebugBasic))
      DebugOutput("%s[-]: line break or ';' in an option, ignored\n", kFunction);
    return;
  }
  // Held over Apply and RecordOption together, so that code taking the same section sees a setting
  // and its text change as one.
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  if (strcasecmp(name, "ResetToDefault") == 0) {
    SetOptionDefaults(ws);
    return;
  }
  if (!Apply(ws, name, value)) return;
  if (strcasecmp(name, "RelayReadTimeoutSeconds") == 0) {
    // The INI file carries the value in effect.
    char clamped[16];
    // Apply has already clamped the field, so a requested 0 is recorded as
    // kRelayReadLowestSeconds.
    snprintf(clamped, sizeof clamped, "%u", ws->relayReadTimeout);
    RecordOption(ws, name, clamped);
    return;
  }
  RecordOption(ws, name, value);
}

// A null working set or a stored zero gives the default. The upper cap is applied again here,
// which also bounds the multiplication.
int VxlRuvoRelayReadTimeoutMs(const RUVOWorkingSet* ws) {
  uint32_t seconds = ws != nullptr ? ws->relayReadTimeout : 0;
  if (seconds == 0) seconds = kRelayReadDefaultSeconds;
  if (seconds > kRelayReadHighestSeconds) seconds = kRelayReadHighestSeconds;
  return static_cast<int>(seconds * 1000);
}
