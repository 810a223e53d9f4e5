// The pause between attempts of a fetch. It has a source file of its own:
// the unit tests link a definition of theirs ahead of the library's, which
// counts the pauses and waits none of their time.
#pragma once

void PLATFORM_PauseSeconds(unsigned int uiSeconds);
