// Whether a sequence file reads, found out apart from the running session:
// the reader keeps its state process-wide, where the engine's run is using
// it, so the file is read by trelvo -D in a process of its own.
#ifndef TRELVO_FRONTEND_SEQUENCE_CHECK_H_
#define TRELVO_FRONTEND_SEQUENCE_CHECK_H_

#include <QtCore/QString>

/// The trelvo beside the running program ("" when there is none).
QString sibling_trelvo();

/// Reads path with `trelvo -D` (trelvo: the program to run) and returns
/// false with the reader's message in *why when it cannot be read.  True
/// also when it could not find out (no such program, no answer within
/// timeout_ms): the caller then reads the file itself, as it would have.
bool sequence_file_reads(const QString& trelvo, const QString& path,
                         QString* why, int timeout_ms = 3000);

#endif  // TRELVO_FRONTEND_SEQUENCE_CHECK_H_
