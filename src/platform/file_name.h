// What a file's name says of it: the extension tests that the audio room
// (raw mix files) and the output format choice share.
#ifndef TRELVO_PLATFORM_FILE_NAME_H_
#define TRELVO_PLATFORM_FILE_NAME_H_

/// Whether name ends with suffix, ignoring the case of ASCII letters in
/// name; suffix is given in lower case (".flac").
bool name_ends_with(const char* name, const char* suffix);

#endif  // TRELVO_PLATFORM_FILE_NAME_H_
