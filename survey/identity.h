// Machine identity read from the ROM: the maker's signature and friends.
#pragma once

// 1 when the ROM identification bytes carry the maker's signature, else 0.
int IsMachineVexlan();
