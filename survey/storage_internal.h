// Helpers shared by the storage survey's discovery and report files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/command.h"

// Bit `position` of a 32-bit drive map, or of a big map of eight 16-bit
// words. A position past the map's width is not in the map.
bool SmallMapHas(uint32_t map, int position);
bool BigMapHas(const uint16_t* words, int position);

// Commands run through the collector's one command module.
using platform::CommandPipe;
using platform::FirstCommandLine;
using platform::ForEachCommandLine;
using platform::ShellWord;
