#pragma once

#include "platform/processes/ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace corvane {

// "Simulator Screen Shot - <title> - <date>.<jpg|png>"; the title made fit
// for a file name. Any image format but "jpeg" is PNG.
QString screenshotFileName(const QString &title, const QString &dateText,
                           const QString &imageFormat);
// "Simulator Screen Recording - <title> - <date>.mp4".
QString recordingFileName(const QString &title, const QString &dateText);
QString imageFileExtension(const QString &imageFormat);

// Why a capture cannot be saved into `folder`, in a sentence that names it;
// nothing when it can. Waits for the folder up to `bound`, counted from
// when the look at it began: a folder still not answering an earlier look
// is late at once. Not for the main thread.
std::optional<QString> saveFolderProblem(const QString &folder, std::chrono::milliseconds bound);
// How long a capture waits for its folder to answer.
inline constexpr std::chrono::milliseconds saveFolderWait{2000};

// A tool's message as a notification shows it: its lines (the runner joins
// a tool's error lines with "|"), each trimmed, empty ones left out, at most
// four lines and 300 characters, a cut marked with "…".
QString toolMessageText(const QString &message);

// Why a recording simctl failed, from how it ended and what it wrote on its
// error output; nothing when it recorded. Its own lines ("Recording
// started", "Wrote video to: …") are no reason; an exit with status 0 fails
// only when what else it said has "Error", and the interrupt that stops it
// is no failure.
std::optional<QString> recordingFailure(const ChildProcess::Termination &end,
                                        const QByteArray &errorOutput);

// "io <udid> screenshot [--mask=… --type=…] <path>"; the options from Xcode
// 11.4 on (nothing: the toolset is gone).
QStringList screenshotArguments(const QString &udid, const QString &targetPath,
                                const std::optional<QString> &xcodeVersion,
                                const QString &imageFormat, bool includeMask);
// "io <udid> recordVideo [--codec=…] --display=internal [--mask=…] <path>".
// Any video format but "hevc" is H.264.
QStringList recordingArguments(const QString &udid, const QString &targetPath,
                               const std::optional<QString> &xcodeVersion,
                               const QString &videoFormat, bool includeMask);

} // namespace corvane
