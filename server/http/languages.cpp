// The Accept-Language tags the server knows and the page language each
// one selects; tags without pages map to the empty language ("mk" is
// listed twice, as the table always had it).
#include "server/http/request_road.h"

// Pairs lower-case language tags with the code of the page language, as constant data without any
// logic. Regional tags have rows of their own with the same code as their bare tag: "en-gb" and
// "en" both give "ENG". The rows are not sorted, and a bare tag may stand before or after its
// regional ones ("fr" precedes "fr-ch" but follows "fr-ca"), so a lookup can rely neither on
// binary search nor on the longer tag coming first. Both "mk" rows hold the same value, so either
// match gives the same result. More rows than kLanguageSelectionCount do not compile; fewer leave
// value-initialized rows at the end.
const VxlLanguageEntry LanguageSelection[kLanguageSelectionCount] = {
    {"da", "DK"}, {"nl-be", "NL"}, {"nl", "NL"}, {"en-au", "ENG"}, {"en-bz", "ENG"}, {"en-gb", "ENG"},
    {"en-ca", "ENG"}, {"en-ie", "ENG"}, {"en-jm", "ENG"}, {"en-nz", "ENG"}, {"en-za", "ENG"}, {"en-tt", "ENG"},
    {"en-us", "ENG"}, {"en", "ENG"}, {"fr-be", "FRE"}, {"fr-ca", "FRE"}, {"fr-lu", "FRE"}, {"fr", "FRE"},
    {"fr-ch", "FRE"}, {"de-at", "GER"}, {"de-li", "GER"}, {"de-lu", "GER"}, {"de", "GER"}, {"de-ch", "GER"},
    {"it", "ITA"}, {"it-ch", "ITA"}, {"ja", "jpn"}, {"no", "NO"}, {"pt-br", "PT"}, {"pt", "PT"}, {"es-ar", "SPA"},
    {"es-bo", "SPA"}, {"es-cl", "SPA"}, {"es-co", "SPA"}, {"es-cr", "SPA"}, {"es-ec", "SPA"}, {"es-sv", "SPA"},
    {"es-gt", "SPA"}, {"es-hn", "SPA"}, {"es-mx", "SPA"}, {"es-ni", "SPA"}, {"es-pa", "SPA"}, {"es-py", "SPA"},
    {"es-pe", "SPA"}, {"es-pr", "SPA"}, {"es-uy", "SPA"}, {"es-ve", "SPA"}, {"es", "SPA"}, {"es-do", "SPA"},
    {"sv-fi", "SE"}, {"sv", "SE"}, {"af", ""}, {"sq", ""}, {"ar-sa", ""}, {"ar-iq", ""}, {"ar-eg", ""}, {"ar-ly", ""},
    {"ar-dz", ""}, {"ar-ma", ""}, {"ar-tn", ""}, {"ar-om", ""}, {"ar-ye", ""}, {"ar-sy", ""}, {"ar-jo", ""},
    {"ar-lb", ""}, {"ar-kw", ""}, {"ar-ae", ""}, {"ar-bh", ""}, {"ar-qa", ""}, {"ar", ""}, {"eu", ""}, {"be", ""},
    {"bg", ""}, {"ca", ""}, {"zh-hk", ""}, {"zh-cn", ""}, {"zh-sg", ""}, {"zh-tw", ""}, {"zh", ""}, {"hr", ""},
    {"cs", ""}, {"et", ""}, {"fo", ""}, {"fa", ""}, {"fi", ""}, {"mk", ""}, {"gd", ""}, {"gd-ie", ""}, {"el", ""},
    {"he", ""}, {"hi", ""}, {"hu", ""}, {"is", ""}, {"in", ""}, {"ko", ""}, {"lv", ""}, {"lt", ""}, {"mk", ""},
    {"ms", ""}, {"mt", ""}, {"pl", ""}, {"rm", ""}, {"ro-mo", ""}, {"ro", ""}, {"ru-mo", ""}, {"ru", ""}, {"sz", ""},
    {"sr", ""}, {"sk", ""}, {"sl", ""}, {"sb", ""}, {"sx", ""}, {"th", ""}, {"ts", ""}, {"tn", ""}, {"tr", ""},
    {"uk", ""}, {"ur", ""}, {"ve", ""}, {"vi", ""}, {"xh", ""}, {"ji", ""}, {"zu", ""},
};
