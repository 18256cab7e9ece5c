#pragma once

#include <QString>

#include <functional>

class QFileDialog;

namespace corvane {

// Every place a file panel touches as Qt makes it: the folder it is given,
// the one it kept, and what Qt keeps of its dialogs in QtProject.conf (the
// folder visited last, the sidebar, the recent places). Qt stats each of
// them on the main thread while the dialog is being made, so they are
// looked at off it first, within a short bound; what did not answer in
// time is left out of the dialog (Qt's own sidebar entries stay in its
// settings). The panel opens in the folder it is given, else in the one it
// kept (PanelFolder), whichever the look found a folder, else at home.
namespace PanelPlaces {

// Looks at the places, then, on the main thread, once each has answered or
// the bound has passed, readies Qt's settings and calls `open` with the
// folder to open in; `open` must make the dialog at once.
void prepare(const QString &directory, const QString &identifier,
             std::function<void(const QString &startFolder)> open);

// The same for a modal panel: runs the event loop, without user input,
// until the places are judged, and returns the folder to open in; the
// dialog must be made before the caller returns to the event loop.
QString prepareModal(const QString &directory, const QString &identifier);

// A dialog made after prepare, once Qt has read its settings: the sidebar
// places left out go back into them, and again after Qt writes its own as
// the dialog goes.
void track(QFileDialog &dialog);

// The home folder stands in for the folder a dialog shows as it goes, so
// that Qt's memory of it (for its next dialog, and in its settings) names
// no place that might stop answering before then.
void forget(QFileDialog &dialog);

} // namespace PanelPlaces
} // namespace corvane
