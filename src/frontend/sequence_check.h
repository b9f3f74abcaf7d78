// Whether a sequence file reads, found out apart from the running session:
// the reader keeps its state process-wide, where the engine's run is using
// it, so the file is read by trelvo -D in a process of its own.
#ifndef TRELVO_FRONTEND_SEQUENCE_CHECK_H_
#define TRELVO_FRONTEND_SEQUENCE_CHECK_H_

#include <QtCore/QObject>
#include <QtCore/QString>
#include <functional>

/// The trelvo beside the running program ("" when there is none).
QString sibling_trelvo();

/// What a check found: reads false, with the reader's message in why, when
/// the file cannot be read.
using SequenceCheckDone = std::function<void(bool reads, const QString& why)>;

/// Starts reading path with `trelvo -D` (trelvo: the program to run) and
/// returns at once; done is called on context's thread when it is known.
/// It reads true also when that could not be found out (no program, no
/// answer within timeout_ms): the caller then reads the file itself, as it
/// would have.  The check goes with context.
void check_sequence_file(QObject* context, const QString& trelvo,
                         const QString& path, SequenceCheckDone done,
                         int timeout_ms = 3000);

#endif  // TRELVO_FRONTEND_SEQUENCE_CHECK_H_
