#pragma once
// The collators behind every comparison of user texts (SameAnsiText, the tables' e-mail
// indexes, sorted string lists), so that all agree on what counts as the same text.

#include <unicode/coll.h>

// German, secondary strength: letters and accents count, case does not. One per thread (a
// collator is not meant to be shared between threads while in use); nullptr when ICU
// cannot make one.
icu::Collator* GermanCaseInsensitiveCollator();
// German, tertiary strength: case counts too. Same terms as above.
icu::Collator* GermanCaseSensitiveCollator();
