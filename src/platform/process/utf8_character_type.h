// The character type of the locale made UTF-8 before Qt starts.
#pragma once

namespace fracticon::platform {

// Qt reads the locale from the environment when its application object is made, and where the
// character type's encoding is not UTF-8 (the C locale of cron, `env -i` or a bare container, a
// locale that is not installed) it switches that category to UTF-8 itself and says so in four
// lines on standard error. This makes the same switch first, through the environment Qt reads, so
// that nothing is said: the character type becomes C.UTF-8, and every other category keeps the
// value it has now (C for each where the environment names a locale that is not installed). Where
// the character type is UTF-8 already, nothing changes. Returns whether it is UTF-8 afterwards.
// Call it while the program has one thread: it changes the environment.
bool make_character_type_utf8();

}  // namespace fracticon::platform
