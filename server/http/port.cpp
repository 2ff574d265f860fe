// The choice of the listening port: pure logic over the port word and the
// start-up record's three ports, so a fresh server tries the primary port,
// then every port of its range in turn, and gives up after the last.
#include "server/http/listener.h"

int SelectPort(RUVOWorkingSet* ws) {
  RUVOStartupRecord* record = ws->startup;
  uint32_t& word = ws->portWord;

  if (word & kPortReset) {
    ws->avoidPort = static_cast<int>(word & kPortMask);
    word = 0;
  }

  if (record->flags & kStartupSecondary) {
    record->primaryPort = 0;
    record->rangeLowPort = static_cast<uint16_t>(ws->defaultPorts[kDefaultAltLow]);
    record->rangeHighPort = static_cast<uint16_t>(ws->defaultPorts[kDefaultAltHigh]);
  }
  if (record->primaryPort == 0 && record->rangeLowPort == 0 && record->rangeHighPort == 0) {
    record->primaryPort = static_cast<uint16_t>(ws->defaultPorts[kDefaultPrimary]);
    record->rangeLowPort = static_cast<uint16_t>(ws->defaultPorts[kDefaultRangeLow]);
    record->rangeHighPort = static_cast<uint16_t>(ws->defaultPorts[kDefaultRangeHigh]);
  }
  if (word == 0 && (record->flags & kStartupListenPrimary) && !(record->flags & kStartupSecondary))
    record->primaryPort = static_cast<uint16_t>(ws->defaultPorts[kDefaultPrimary]);

  const unsigned primary = record->primaryPort;
  const unsigned low = record->rangeLowPort;
  const unsigned first = primary != 0 ? primary : low;
  const unsigned upper = record->rangeHighPort != 0 ? record->rangeHighPort : first;

  int result = 0;
  bool keep = false;
  if (word & kPortKeep) {
    word &= kPortMask;
    const bool allowed = word == primary || (word >= low && word <= upper && low != 0);
    if (!allowed) word = 0;
    keep = true;
    result = 1;
  }

  const unsigned current = word & kPortMask;
  unsigned candidate;
  if (current != 0) {
    if (keep)
      candidate = current;
    else if (current == primary && low != 0)
      candidate = low;
    else
      candidate = current + 1;
  } else {
    candidate = first;
  }

  if (candidate == 0 || (candidate != primary && candidate > upper) || candidate == current) return result;
  word = candidate;
  return static_cast<int>(candidate) == ws->avoidPort ? 0 : 1;
}
