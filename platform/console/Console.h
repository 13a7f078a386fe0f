#pragma once
// What the command-line driver needs to know about the process's standard streams, and the
// terminal-title escapes that stand in for a console window title.

#include <string>
#include <string_view>

namespace sys {

// Standard error refers to a terminal.
bool stderrIsTerminal();

// Standard error is an open descriptor (it may be a file, a pipe or a terminal).
bool stderrIsOpen();

// Standard output is a regular file on disk (so it can be seeked and rewritten).
bool stdoutIsDiskFile();

// The terminal title can be set: standard error is a terminal and TERM is not "dumb".
bool terminalTitleSupported();

// The escape sequence that sets the terminal title to a UTF-8 text. C0 and C1 control
// characters are dropped, since they would end or corrupt the sequence.
std::string terminalTitleSequence(std::string_view utf8Title);

// Terminal title on standard error. saveTerminalTitle pushes the current title on the
// terminal's title stack; restoreTerminalTitle pops it again, and only after a save.
// All three do nothing when terminalTitleSupported() is false.
void saveTerminalTitle();
void setTerminalTitle(std::string_view utf8Title);
void restoreTerminalTitle();

}  // namespace sys
