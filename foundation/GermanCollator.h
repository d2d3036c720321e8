#pragma once
// The collator behind every comparison of user texts that ignores case (SameAnsiText, the
// tables' e-mail indexes), so that both agree on what counts as the same text.

#include <unicode/coll.h>

// German, secondary strength: letters and accents count, case does not. One per thread (a
// collator is not meant to be shared between threads while in use); nullptr when ICU
// cannot make one.
icu::Collator* GermanCaseInsensitiveCollator();
