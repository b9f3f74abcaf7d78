// The title a session goes by outside the player (the sound server's stream
// name, the desktop's mixer): the first "##" comment of its sequence file,
// or else the file's name.
#ifndef TRELVO_ENGINE_SESSION_TITLE_H_
#define TRELVO_ENGINE_SESSION_TITLE_H_

#include <string>

/// The text of the first "##" comment of the file at path (blanks around it
/// trimmed), or its file name when it has none, cannot be read or is no
/// regular file (a FIFO is never opened here); "trelvo" for no path or "-"
/// (standard input, which must not be read here).
std::string session_title(const char* path);

#endif  // TRELVO_ENGINE_SESSION_TITLE_H_
