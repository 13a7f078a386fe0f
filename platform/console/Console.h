#pragma once
// What the command-line driver needs to know about the process's standard streams, and the
// terminal-title escapes that stand in for a console window title.

#include <string>
#include <string_view>

namespace sys {

// Standard error refers to a terminal.
bool stderrIsTerminal();

// The terminal title can be set: standard error is a terminal and TERM is not "dumb".
bool terminalTitleSupported();

// The escape sequence that sets the terminal title to a UTF-8 text. C0 and C1 control
// characters are dropped, since they would end or corrupt the sequence.
std::string terminalTitleSequence(std::string_view utf8Title);

// Terminal title on standard error. saveTerminalTitle pushes the current title on the
// terminal's title stack; setTerminalTitle changes it only after a save, so that it can
// always be put back; restoreTerminalTitle pops it again. All three do nothing when
// terminalTitleSupported() is false.
void saveTerminalTitle();
void setTerminalTitle(std::string_view utf8Title);
void restoreTerminalTitle();

}  // namespace sys
