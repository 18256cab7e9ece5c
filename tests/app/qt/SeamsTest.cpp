/*
 * Drives the Qt side of the program through GoogleTest: the Option-key poller, the image cache,
 * the alert presenter and its two prompts, the open and save panels, dialog parenting, the
 * workspace's failure alerts and the status item. A modal dialog is answered by a callback
 * registered with whenModalShows before the blocking run call, because run only returns once the
 * dialog closes. Non-modal panels are reached through shownFileDialog, and waitUntil waits for
 * their completion callbacks. Shared state is swapped in for a test and put back at its end: the
 * shared workspace and alert presenter, user defaults, PATH, the working directory, the icon
 * theme, Qt's file dialog settings and the message handler.
 */
#include "app/menus/urls/URLPromptingAlert.h"
#include "app/qt/FilePanelLayout.h"
#include "app/qt/ImageCache.h"
#include "app/qt/QtAlertPresenter.h"
#include "app/qt/QtFilePanels.h"
#include "app/qt/QtStatusItem.h"
#include "DialogTestSupport.h"
#include "common/TestSupport.h"
#include "location/CoordinatePromptingAlert.h"
#include "model/Runtime.h"
#include "platform/files/PlaceCheck.h"
#include "platform/hotkeys/OptionKeyPoller.h"
#include "platform/desktop/PanelFolder.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/desktop/Workspace.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvane;
using namespace std::chrono_literals;
using test::PanelKind;
using test::runPanel;
using test::shownFileDialog;
using test::whenModalShows;

namespace {

// Reports whatever the public field holds, so a test changes what the poller sees by plain
// assignment, with no keyboard involved.
class FakeModifiers : public ModifierSource {
public:
    KeyModifiers currentModifiers() const override { return modifiers; }
    KeyModifiers modifiers;
};

// Sends only a key press with no modifiers and no release; sendEvent delivers it synchronously, so
// the widget has handled it before this returns.
void pressKey(QWidget *widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// Return is bound to "Cancel", the second button (index 1), so a test can tell a Return press
// apart from a click on the first button. The suppression checkbox is shown so that the suppressed
// flag can be checked.
AlertSpec confirmation()
{
    AlertSpec spec;
    spec.messageText = "Erase?";
    spec.cautionIcon = true;
    spec.showsSuppressionButton = true;
    spec.buttons = {{"Erase", AlertSpec::KeyEquivalent::None},
                    {"Cancel", AlertSpec::KeyEquivalent::Return}};
    return spec;
}

} // namespace

TEST(OptionKeyPollerTest, OneCallbackPerChangeAndNoTimerAfterStop)
{
    auto source = std::make_shared<FakeModifiers>();
    // Option is already held when start runs, so optionHeld is true at once and that initial state
    // is never reported as a change.
    source->modifiers = KeyModifier::Option;
    OptionKeyPoller poller(source);
    int changes = 0;
    poller.start([&changes](bool) { ++changes; });
    EXPECT_TRUE(poller.optionHeld());
    EXPECT_TRUE(poller.isRunning());

    // Several poll periods pass with unchanged modifiers; the count staying at 0 shows that an
    // unchanged state fires no callback.
    test::pumpFor(250ms);
    EXPECT_EQ(changes, 0);

    // Command alone does not include Option, so this is one change from held to not held; the pump
    // that follows checks it is reported only once.
    source->modifiers = KeyModifier::Command;
    EXPECT_TRUE(test::waitUntil([&] { return changes == 1; }));
    test::pumpFor(250ms);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(poller.optionHeld());

    poller.stop();
    EXPECT_FALSE(poller.isRunning());
    // Going back to Option would be a change, but after stop no timer polls, so the count stays at
    // 1.
    source->modifiers = KeyModifier::Option;
    test::pumpFor(250ms);
    EXPECT_EQ(changes, 1);
}

TEST(OptionKeyPollerTest, StopFromInsideTheCallbackIsSafe)
{
    auto source = std::make_shared<FakeModifiers>();
    OptionKeyPoller poller(source);
    int changes = 0;
    // The callback stops the poller that is calling it, while the poller is still dispatching that
    // change.
    poller.start([&](bool) {
        ++changes;
        poller.stop();
    });
    // Set only after start, so the first poll sees a difference and fires the callback.
    source->modifiers = KeyModifier::Option;
    EXPECT_TRUE(test::waitUntil([&] { return changes == 1; }));
    EXPECT_FALSE(poller.isRunning());
}

TEST(ImageCacheTest, AccentTintColoursOnlyTheImagesOwnPixels)
{
    const QImage on = ImageCache::shared().resolve(ImageRef::resource("On"));
    ASSERT_FALSE(on.isNull());
    // Accent tinting recolours the opaque pixels only: the centre takes the accent colour, while
    // the corner at (0, 0) stays fully transparent. This relies on the "On" art having an opaque
    // centre and a transparent corner.
    const QImage tinted =
        ImageCache::shared().resolve(ImageRef::resource("On").tinted(ImageRef::TintColor::Accent));
    ASSERT_EQ(tinted.size(), on.size());
    const QColor accent = ImageCache::accentColor();
    const QPoint centre(on.width() / 2, on.height() / 2);
    EXPECT_EQ(QColor(tinted.pixel(centre)).rgb(), accent.rgb());
    EXPECT_EQ(qAlpha(tinted.pixel(0, 0)), 0);

    // With two tints chained, the last one applied, White, decides the colour at the centre.
    const QImage white = ImageCache::shared().resolve(ImageRef::resource("On")
                                                          .tinted(ImageRef::TintColor::Accent)
                                                          .tinted(ImageRef::TintColor::White));
    EXPECT_EQ(QColor(white.pixel(centre)).rgb(), QColor(Qt::white).rgb());
}

TEST(ImageCacheTest, SymbolsFollowTheSwitchAndMissingArtGivesNothing)
{
    EXPECT_FALSE(ImageCache::shared().resolve(ImageRef::symbol("trash")).isNull());
    // An unknown symbol name and an unknown resource both resolve to a null image rather than
    // failing.
    EXPECT_TRUE(ImageCache::shared().resolve(ImageRef::symbol("no.such.symbol")).isNull());
    EXPECT_TRUE(ImageCache::shared().resolve(ImageRef::resource("No Such Image")).isNull());
    // The symbol switch is process-wide. It is turned back on at once, and EXPECT does not abort
    // the test, so later tests still see symbols.
    ImageRef::setSymbolsEnabled(false);
    EXPECT_TRUE(ImageCache::shared().resolve(ImageRef::symbol("trash")).isNull());
    ImageRef::setSymbolsEnabled(true);

    // The margins add 4 to the width (0 + 4) and 4 to the height (2 + 2); the expected 20 x 20 is
    // measured in device-independent units, so the screen's scale does not matter.
    const QImage padded =
        ImageCache::shared().resolve(ImageRef::symbol("gear").padded(QMarginsF(0, 2, 4, 2)));
    EXPECT_EQ(padded.deviceIndependentSize(), QSizeF(20, 20));
}

TEST(QtAlertPresenterTest, ReturnAnswersTheCancelButton)
{
    // Registered before run because run blocks in the dialog's modal loop; the callback fires once
    // the dialog is shown.
    whenModalShows([](QWidget *dialog) { pressKey(dialog, Qt::Key_Return); });
    const AlertResponse response = QtAlertPresenter().run(confirmation());
    EXPECT_EQ(response.buttonIndex, 1);
    EXPECT_FALSE(response.suppressed);
}

// Quitting closes what is open, a second alert opened from the first too.
TEST(QtAlertPresenterTest, OpenAlertsAreClosedWithoutAButtonOnRequest)
{
    // One presenter runs both alerts, so its closeOpenAlerts reaches the outer alert and the one
    // nested inside it.
    QtAlertPresenter presenter;
    AlertResponse inner;
    // Inside the outer alert's modal loop this registers a second hook and then opens a nested
    // alert. That hook closes every open alert, which unwinds both run calls.
    whenModalShows([&](QWidget *) {
        whenModalShows([&](QWidget *) { presenter.closeOpenAlerts(); });
        inner = presenter.run(confirmation());
    });
    const AlertResponse outer = presenter.run(confirmation());
    // -1 is the index both runs report when they are closed without a button.
    EXPECT_EQ(outer.buttonIndex, -1);
    EXPECT_EQ(inner.buttonIndex, -1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Called again with no alert open; it only has to return, and nothing is checked after it.
    presenter.closeOpenAlerts();
}

TEST(QtAlertPresenterTest, IndexFollowsTheButtonsOrderAndSuppressionIsReported)
{
    whenModalShows([](QWidget *dialog) {
        // The suppression checkbox is found by its label and checked before "Erase" is clicked, so
        // both the index and the flag come from a single answer.
        for (auto *box : dialog->findChildren<QAbstractButton *>()) {
            if (box->text() == "Do not ask again")
                box->setChecked(true);
        }
        for (auto *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == "Erase")
                button->click();
        }
    });
    const AlertResponse response = QtAlertPresenter().run(confirmation());
    // "Erase" is first in the spec's button list, so it answers 0 whatever order the dialog lays
    // the buttons out in.
    EXPECT_EQ(response.buttonIndex, 0);
    EXPECT_TRUE(response.suppressed);
}

TEST(QtAlertPresenterTest, AnAmpersandInAButtonTitleIsShownAsWritten)
{
    AlertSpec spec;
    spec.messageText = "Re-launch Required";
    // Qt reads a single "&" in a button label as a mnemonic marker, so this title would otherwise
    // lose its ampersand and bind a shortcut key.
    spec.buttons = {{"Apply & Relaunch"}, {"Cancel", AlertSpec::KeyEquivalent::Return}};
    QString shown;
    whenModalShows([&](QWidget *dialog) {
        for (auto *button : dialog->findChildren<QPushButton *>()) {
            // Only the "Apply & Relaunch" button passes this filter, so exactly one button is
            // clicked.
            if (!button->text().contains("Relaunch"))
                continue;
            shown = button->text();
            // An empty mnemonic means no accelerator key was set up, which shows the label's
            // doubled ampersand is drawn as a literal one.
            EXPECT_TRUE(QKeySequence::mnemonic(shown).isEmpty());
            button->click();
        }
    });
    EXPECT_EQ(QtAlertPresenter().run(spec).buttonIndex, 0);
    EXPECT_EQ(shown, "Apply && Relaunch");
}

TEST(QtAlertPresenterTest, TheURLPromptEnablesOpenForTextAndHelpKeepsItOpen)
{
    // The recording workspace is installed as the shared one so that the help button's open
    // request is captured instead of acted on; it is cleared again after run.
    auto workspace = std::make_shared<RecordingWorkspace>();
    Workspace::setShared(workspace);
    const AlertSpec spec =
        URLPromptingAlert::make("iPhone 15", Runtime(Runtime::System::iOS, "17.2"));
    EXPECT_EQ(spec.informativeText, "Will be opened on iPhone 15 - 17.2 (iOS 17.2).");
    std::vector<bool> enabled;
    bool stayedOpen = false;
    bool focused = false;
    QSize fieldSize;
    whenModalShows([&](QWidget *dialog) {
        QPushButton *open = nullptr;
        for (auto *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == "Open")
                open = button;
            // Clicking "?" must leave the dialog open, which is read on the next line, before the
            // field is edited.
            if (button->text() == "?")
                button->click();
        }
        stayedOpen = dialog->isVisible();
        auto *line = dialog->findChild<QLineEdit *>();
        focused = dialog->focusWidget() == line;
        fieldSize = line->size();
        enabled.push_back(open->isEnabled());
        // Text made only of whitespace counts as empty, so Open stays disabled.
        line->setText(" \t ");
        enabled.push_back(open->isEnabled());
        line->setText({});
        // insert and backspace take the editing path of typing, not only setText; one character
        // enables Open and deleting it disables it again.
        line->insert("e");
        enabled.push_back(open->isEnabled());
        line->backspace();
        enabled.push_back(open->isEnabled());
        // The spaces around the address are kept: the response text comes back untrimmed.
        line->setText(" example.com ");
        // Return answers "Open" once it is enabled.
        pressKey(dialog, Qt::Key_Return);
    });
    const AlertResponse response = QtAlertPresenter().run(spec);
    Workspace::setShared(nullptr);
    // In order, the four states are: on first showing, after whitespace, after "e" and after the
    // backspace.
    EXPECT_EQ(enabled, (std::vector<bool>{false, false, true, false}));
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(focused);
    EXPECT_EQ(fieldSize, QSize(300, 24));
    ASSERT_EQ(workspace->requests.size(), 1u);
    EXPECT_EQ(workspace->requests[0].operation, "openUrl");
    // The help button issued exactly one openUrl request, and it pointed at the FAQ address.
    EXPECT_EQ(workspace->requests[0].argument, URLPromptingAlert::faqDeepLinksAddress);
    EXPECT_EQ(response.buttonIndex, 0);
    EXPECT_EQ(response.text, " example.com ");
}

TEST(QtAlertPresenterTest, TheCoordinatePromptGoesOnlyWithACoordinate)
{
    QSize fieldSize;
    bool focused = false;
    QString placeholder;
    std::vector<bool> goEnabled;
    whenModalShows([&](QWidget *dialog) {
        auto *line = dialog->findChild<QLineEdit *>();
        fieldSize = line->size();
        focused = dialog->focusWidget() == line;
        placeholder = line->placeholderText();
        QPushButton *go = nullptr;
        for (auto *button : dialog->findChildren<QPushButton *>())
            if (button->text() == "Go")
                go = button;
        goEnabled.push_back(go->isEnabled());
        // Only the first text enables Go. A single number, "0, 0" and empty text leave it
        // disabled, matching the last four entries of the expected list.
        for (const char *text : {"37.5, -122.25", "37.5", "0, 0", ""}) {
            line->setText(text);
            goEnabled.push_back(go->isEnabled());
        }
        // Return does nothing while "Go" is disabled.
        pressKey(line, Qt::Key_Return);
        line->setText("37.5, -122.25");
        pressKey(line, Qt::Key_Return);
    });
    const AlertResponse response = QtAlertPresenter().run(CoordinatePromptingAlert::spec());
    EXPECT_EQ(fieldSize, QSize(200, 24));
    EXPECT_TRUE(focused);
    EXPECT_EQ(placeholder, "37.3350703, -122.0091543");
    EXPECT_EQ(goEnabled, std::vector<bool>({false, true, false, false, false}));
    EXPECT_EQ(response.buttonIndex, CoordinatePromptingAlert::goButton);
    // Reads latitude and then longitude from the answered text; both values come back exactly, as
    // 37.5 and -122.25.
    const auto coordinate = CoordinatePromptingAlert::coordinate(response);
    ASSERT_TRUE(coordinate);
    EXPECT_EQ(coordinate->latitude(), 37.5);
    EXPECT_EQ(coordinate->longitude(), -122.25);
}

TEST(QtFilePanelsTest, OpenPanelChoosesAppFolderAsFile)
{
    QTemporaryDir dir;
    const QString app = dir.filePath("Demo.app");
    // The directory carries the "app" suffix and has folders inside it, so the panel has to choose
    // it as a file rather than open it like a folder.
    ASSERT_TRUE(QDir().mkpath(app + "/Contents/MacOS"));
    OpenPanelSpec spec;
    spec.title = "Select Application";
    spec.prompt = "Select Application";
    spec.allowedTypes = {"app"};
    spec.directory = dir.path();

    QStringList chosen;
    bool done = false;
    // begin returns without blocking, so the test reaches the dialog through shownFileDialog and
    // waits for the callback with waitUntil.
    QtOpenPanel().begin(spec, [&](const QStringList &paths) {
        chosen = paths;
        done = true;
    });
    QFileDialog *dialog = shownFileDialog();
    ASSERT_TRUE(dialog);
    // As a user who clicks the bundle or types its name.
    dialog->findChild<QLineEdit *>("fileNameEdit")->setText("Demo.app");
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    // The expected path goes through cleanPath, so the comparison does not depend on how the
    // temporary directory's path was spelled.
    EXPECT_EQ(chosen, QStringList({QDir::cleanPath(app)}));
}

// A dialog opened from one of the program's windows comes up in front of it,
// as its transient; the active window stands in for an unnamed or a hidden
// one, never the status button. Without a window of ours, an alert stays on
// top.
TEST(QtDialogParentTest, DialogsComeUpTiedToTheWindowTheyAreOpenedFrom)
{
    QWidget settings, gps, statusButton, closed;
    // A frameless tool window, like the program's status button. "closed" is shown once so that it
    // has a window handle, then hidden.
    statusButton.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    for (QWidget *window : {&settings, &gps, &statusButton, &closed})
        window->show();
    closed.hide();
    ASSERT_TRUE(closed.windowHandle());
    // Each row gives the window made active, the window named as parent, and the parent expected.
    // A visible named window wins over the active one. With no window named, the active window is
    // used. A hidden named window gives way to the active one. With the status-button window
    // active and nothing named, no parent is used.
    const struct {
        QWidget *active;
        QWindow *named;
        QWidget *parent;
    } cases[] = {{&settings, gps.windowHandle(), &gps},
                 {&settings, nullptr, &settings},
                 {&gps, closed.windowHandle(), &gps},
                 {&statusButton, nullptr, nullptr}};
    for (const auto &c : cases) {
        // Kind 0 is an alert, 1 a modal open panel and 2 a modal save panel; each is run against
        // every row.
        for (int kind = 0; kind < 3; ++kind) {
            c.active->activateWindow();
            ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == c.active; }));
            // Preset to the status-button window, so a dialog that never showed would fail against
            // the expected parent, including null.
            QWidget *parent = &statusButton;
            QWindow *transient = nullptr;
            bool onTop = false;
            whenModalShows([&](QWidget *dialog) {
                parent = dialog->parentWidget();
                transient = dialog->windowHandle()->transientParent();
                onTop = dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                // The reject is queued so the callback returns before the dialog closes, and run
                // leaves its modal loop in the usual way.
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            });
            if (kind == 0)
                QtAlertPresenter().run({.parentWindow = c.named});
            else if (kind == 1)
                QtOpenPanel().runModal({.parentWindow = c.named});
            else
                QtSavePanel().runModal({.parentWindow = c.named});
            EXPECT_EQ(parent, c.parent) << kind;
            EXPECT_EQ(transient, c.parent ? c.parent->windowHandle() : nullptr) << kind;
            // Only an alert with no parent is made to stay on top; panels never are, and parented
            // alerts never are.
            EXPECT_EQ(onTop, kind == 0 && !c.parent) << kind;
        }
    }
}

// Without a browser or a file manager (nothing on the PATH, none on the bus),
// each way of opening something says so in an alert.
TEST(WorkspaceTest, WhatTheDesktopCannotOpenIsShownInAnAlert)
{
    QTemporaryDir dir;
    const QString notes = dir.filePath("notes.txt"), bin = dir.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(bin) && test::writeFile(notes, "notes"));
    const QByteArray path = qgetenv("PATH");
    // PATH now holds only an empty folder, so no helper program can be found for any of the four
    // requests.
    qputenv("PATH", QFile::encodeName(bin));
    auto alerts = std::make_shared<RecordingAlertPresenter>();
    // The recording presenter collects each alert's spec instead of showing it, so the texts can
    // be compared.
    AlertPresenter::setShared(alerts);
    Workspace workspace;
    const struct {
        std::function<bool()> open;
        QString message, informative;
    } cases[] = {
        {[&] { return workspace.openUrl(QUrl("https://example.com/a")); },
         "The web page could not be opened",
         "No web browser is set up to open “https://example.com/a”."},
        {[&] { return workspace.openUrl(QUrl::fromLocalFile(notes)); },
         "The file could not be opened", "No application is set up to open “" + notes + "”."},
        {[&] { return workspace.revealFile(notes); }, "The file could not be shown",
         "No file manager is set up to show “" + notes + "”."},
        {[&] { return workspace.showFolder(bin); }, "The folder could not be opened",
         "No file manager is set up to open “" + bin + "”."},
    };
    for (const auto &c : cases) {
        alerts->presented.clear();
        // Each request returns false at once, while its alert may come later, so the check waits
        // until something has been presented.
        EXPECT_FALSE(c.open());
        ASSERT_TRUE(test::waitUntil([&] { return !alerts->presented.empty(); }));
        EXPECT_EQ(alerts->presented[0].messageText, c.message);
        EXPECT_EQ(alerts->presented[0].informativeText, c.informative);
    }
    AlertPresenter::setShared(nullptr);
    qputenv("PATH", path);
}

TEST(QtFilePanelsTest, TypeNamesBecomeFilters)
{
    // A broad type identifier expands to many extension globs: images include png but not mp4, and
    // movies include mp4.
    const QString images = OpenPanel::nameFilters({"public.image"}).join(" ");
    EXPECT_TRUE(images.contains("*.png"));
    EXPECT_FALSE(images.contains("*.mp4"));
    EXPECT_TRUE(OpenPanel::nameFilters({"public.movie"}).join(" ").contains("*.mp4"));
    // An identifier that is not a known type becomes one filter matching its own name as an
    // extension.
    EXPECT_EQ(OpenPanel::nameFilters({"xcappdata"}), QStringList({"(*.xcappdata)"}));
    // The extension is matched without regard to case: "JPG" counts as an image.
    EXPECT_TRUE(OpenPanel::allows({"public.image"}, "/tmp/picture.JPG"));
    EXPECT_FALSE(OpenPanel::allows({"app"}, "/tmp/picture.jpg"));
}

// A panel opens in the folder it is given, else where a panel of that name,
// open or save, last chose something while that folder is there, else in the
// home folder; never in the working directory.
TEST(QtFilePanelsTest, APanelOpensInItsFolderElseWhereItsLastChoiceWasElseAtHome)
{
    // Keeps this test's user defaults apart, so the remembered folders it writes do not outlast
    // it.
    const test::ScopedDefaults defaults;
    QTemporaryDir dir;
    const QString given = dir.filePath("given"), used = dir.filePath("used"),
                  work = dir.filePath("work"), file = dir.filePath("file.txt");
    for (const QString &folder : {given, used, work})
        ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(test::writeFile(file, "x"));
    const QString previousWorkingDir = QDir::currentPath();
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previousWorkingDir); });
    // The working directory is moved into `work` and put back by the guard; a panel that fell back
    // to it would open in `work` and fail every row.
    ASSERT_TRUE(QDir::setCurrent(work));
    const QString home = QDir::homePath(), gone = dir.filePath("gone");

    const struct {
        QString directory;
        QString identifier;
        std::optional<QString> kept;
        QString opensIn;
    } cases[] = {
        {"", "", std::nullopt, home},    {"", "TestPanel", std::nullopt, home},
        {"", "TestPanel", used, used},   {"", "TestPanel", gone, home},
        {"", "TestPanel", file, home},   {"", "TestPanel", "used", home},
        {"", "OtherPanel", used, home},  {given, "TestPanel", used, given},
        {gone, "TestPanel", used, used},
    };
    for (const auto &c : cases) {
        // Open and save panels both read one key per identifier, so the memory is shared between
        // the two kinds.
        for (const PanelKind kind : {PanelKind::open, PanelKind::save}) {
            // The key is reset before every run, because a run may itself store a folder that
            // would leak into the next row.
            if (c.kept)
                UserDefaults::standard()->set(PanelFolder::defaultsKey("TestPanel"), *c.kept);
            else
                UserDefaults::standard()->remove(PanelFolder::defaultsKey("TestPanel"));
            EXPECT_EQ(runPanel(kind, c.identifier, c.directory).openedIn, c.opensIn)
                << int(kind) << " " << c.identifier.toStdString() << " "
                << c.kept.value_or("-").toStdString();
        }
    }

    // A choice, of a bundle or a plain file, through a panel run modally or
    // opened, is where that panel opens next; a cancelled panel keeps the
    // folder.
    const QString routes = dir.filePath("routes"), media = dir.filePath("media");
    ASSERT_TRUE(QDir().mkpath(used + "/Old.xcappdata") && QDir().mkpath(routes));
    ASSERT_TRUE(test::writeFile(routes + "/Walk.gpx", "<gpx/>") &&
                test::writeFile(media + "/photo.jpg", "jpeg"));
    const struct {
        PanelKind kind;
        QString identifier, folder, name;
        QStringList types;
        QString opensIn;
    } choices[] = {
        {PanelKind::save, "Exports", given, "New.xcappdata", {}, given},
        {PanelKind::open, "Archives", used, "Old.xcappdata", {"xcappdata"}, used},
        {PanelKind::open, "Archives", work, "", {}, used},
        {PanelKind::modalOpen, "SelectGPX", routes, "Walk.gpx", {"gpx", "csv"}, routes},
        {PanelKind::open, "Routes", routes, "Walk.gpx", {"gpx"}, routes},
        {PanelKind::modalOpen, "SelectMedia", media, "photo.jpg", {"public.image"}, media},
    };
    // First every choice is made: a cancelled panel reports nullopt, and any other reports
    // folder/name.
    for (const auto &c : choices)
        EXPECT_EQ(runPanel(c.kind, c.identifier, {}, c.folder, c.name, c.types).chosen,
                  c.name.isEmpty() ? std::nullopt : std::optional(c.folder + "/" + c.name))
            << c.identifier.toStdString();
    // Then every panel is reopened with no folder given, to see where it lands.
    for (const auto &c : choices)
        EXPECT_EQ(runPanel(c.kind, c.identifier).openedIn, c.opensIn) << c.identifier.toStdString();
    // Exports was last used by a save panel, and an open panel of the same name opens there too.
    EXPECT_EQ(runPanel(PanelKind::open, "Exports").openedIn, given);
}

// A panel draws a file from its name and kind, reading none: PNG bytes named
// as text show as text, without a name's type they stay unknown, a FIFO
// stalls nothing. A place on a pseudo file system, kept by us or by Qt,
// chosen or only visited, is not opened and not kept, by us or by Qt.
TEST(QtFilePanelsTest, APanelReadsNoFileToDrawItAndKeepsNoPseudoPlace)
{
    const test::ScopedDefaults defaults;
    QTemporaryDir dir;
    const QString shown = dir.filePath("shown"), theme = dir.filePath("icons/probe");
    // The same bytes are written as notes.txt and as picture, which has no extension, so any type
    // the list shows can only come from the name.
    const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06", 24);
    QImage square(16, 16, QImage::Format_ARGB32);
    square.fill(Qt::red);
    // The FIFO would block anything that opened it for reading, so a listing that completes shows
    // the panel reads no file contents.
    ASSERT_TRUE(
        QDir().mkpath(shown) && QDir().mkpath(theme + "/16x16") &&
        test::writeFile(shown + "/notes.txt", png) && test::writeFile(shown + "/picture", png) &&
        ::mkfifo(QFile::encodeName(shown + "/pipe").constData(), 0600) == 0 &&
        test::writeFile(theme + "/index.theme", "[Icon Theme]\nName=probe\nDirectories=16x16\n"
                                                "[16x16]\nSize=16\nType=Fixed\n") &&
        square.save(theme + "/16x16/text-plain.png") &&
        square.save(theme + "/16x16/image-png.png"));
    // A private theme whose only icons are text-plain and image-png is installed, so each row's
    // icon name shows which MIME type the panel chose; the guard restores the user's theme.
    const QStringList themePaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QIcon::setThemeSearchPaths({dir.filePath("icons")});
    QIcon::setThemeName("probe");
    const auto restore = qScopeGuard([&] {
        QIcon::setThemeSearchPaths(themePaths);
        QIcon::setThemeName(themeName);
    });
    const QString home = QDir::homePath(), key = PanelFolder::defaultsKey("Probe");
    // Opens the "FileDialog" group of Qt's own settings, where QFileDialog keeps its history and
    // last visited folder.
    const auto qtSettings = [] {
        auto settings = std::make_unique<QSettings>(QSettings::UserScope, "QtProject");
        settings->beginGroup("FileDialog");
        return settings;
    };
    // Every URL in Qt's history or last-visited entry must be something other than a kernel place
    // according to PlaceCheck.
    const auto keptByQt = [&] {
        const auto settings = qtSettings();
        QStringList urls = settings->value("history").toStringList();
        urls.append(settings->value("lastVisited").toString());
        for (const QString &url : urls)
            EXPECT_FALSE(PlaceCheck::isKernelPlace(QUrl(url).toLocalFile())) << url.toStdString();
    };
    // Name, type and icon of each row the list shows of `shown`.
    std::map<QString, QStringList> rows;
    // Fills rows only while the dialog shows `shown` and at least two rows are listed; column 2
    // holds the type, and the name cell's decoration gives the icon.
    const auto read = [&](QFileDialog *dialog) {
        auto *tree = dialog->findChild<QTreeView *>("treeView");
        const QModelIndex root = tree->rootIndex();
        if (dialog->directory().absolutePath() != shown ||
            !test::waitUntil([&] { return tree->model()->rowCount(root) >= 2; }))
            return;
        // A short pump lets the model fill in types and icons after the rows appear.
        test::pumpFor(50ms);
        for (int row = 0; row < tree->model()->rowCount(root); ++row) {
            const QModelIndex name = tree->model()->index(row, 0, root);
            rows[name.data().toString()] = {tree->model()->index(row, 2, root).data().toString(),
                                            name.data(Qt::DecorationRole).value<QIcon>().name()};
        }
    };

    // ours: stored in our defaults; qts: stored in Qt's settings; chosen: a save panel chose a
    // file there; visited: an open panel was cancelled there.
    enum class Kept { ours, qts, chosen, visited };
    const struct {
        QString place;
        Kept kept;
    } cases[] = {
        {shown, Kept::ours},           {"/proc", Kept::ours},        {"/sys/kernel", Kept::ours},
        {"/dev", Kept::ours},          {"/proc/self/fd", Kept::qts}, {"/sys", Kept::qts},
        {"/dev/shm", Kept::qts},       {"/proc", Kept::chosen},      {"/dev/pts", Kept::chosen},
        {"/sys/class", Kept::visited},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.place.toStdString() + " " + std::to_string(int(c.kept)));
        // Both stores are cleared first, so only this case's place is remembered anywhere.
        UserDefaults::standard()->remove(key);
        qtSettings()->remove("");
        const QString url = QUrl::fromLocalFile(c.place).toString();
        if (c.kept == Kept::ours)
            UserDefaults::standard()->set(key, c.place);
        if (c.kept == Kept::qts) {
            qtSettings()->setValue("lastVisited", url);
            qtSettings()->setValue("history", QStringList{url});
        }
        if (c.kept == Kept::chosen || c.kept == Kept::visited) {
            runPanel(c.kept == Kept::chosen ? PanelKind::save : PanelKind::open, "Probe", {},
                     c.place, c.kept == Kept::chosen ? "x.txt" : "");
            // A choice made in a pseudo place must leave our key unset.
            EXPECT_FALSE(UserDefaults::standard()->string(key));
            keptByQt();
        }
        // Only `shown`, an ordinary folder kept in our defaults, is opened; each pseudo place
        // gives home, whichever store it came from.
        for (const PanelKind kind : {PanelKind::open, PanelKind::save})
            EXPECT_EQ(runPanel(kind, "Probe", {}, {}, {}, {}, read).openedIn,
                      c.place == shown ? shown : home);
        keptByQt();
    }
    const QMimeDatabase mimes;
    // The map has no entry for the FIFO, so the listing must not show it. notes.txt is typed as
    // plain text by its name, and picture stays octet-stream with no icon.
    EXPECT_EQ(rows,
              (std::map<QString, QStringList>{
                  {"notes.txt", {mimes.mimeTypeForName("text/plain").comment(), "text-plain"}},
                  {"picture", {mimes.mimeTypeForName("application/octet-stream").comment(), ""}}}));
}

// Each panel opens at a size that shows a long name and each file's size,
// type and date whole, or at the size and column widths the user left that
// panel with, as long as the screen holds them; what the user changes is
// kept when the panel closes, chosen or cancelled.
TEST(QtFilePanelsTest, APanelShowsItsColumnsWholeAndKeepsTheSizeItIsGiven)
{
    const test::ScopedDefaults defaults;
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("Folder")));
    // A long name and a large file make the name and size columns need real width.
    ASSERT_TRUE(test::writeFile(dir.filePath("Morning run along the harbour wall.gpx"),
                                QByteArray(973868, ' ')));
    ASSERT_TRUE(test::writeFile(dir.filePath("a.csv"), "1,2"));
    // availableGeometry leaves out what the desktop reserves, so a frame inside it is wholly
    // usable.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize screen = area.size();

    struct Shown {
        QSize size;
        QRect frame;
        std::vector<int> columns, contents;
        int listWidth = 0;
    };
    // Opens the panel, reads what it shows, does `change` and cancels.
    const auto open = [&](PanelKind kind, const QString &identifier,
                          const std::function<void(QFileDialog *, QTreeView *)> &change = {}) {
        Shown shown;
        const auto read = [&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            auto *tree = dialog->findChild<QTreeView *>("treeView");
            EXPECT_TRUE(
                test::waitUntil([&] { return tree->model()->rowCount(tree->rootIndex()) == 3; }));
            test::pumpFor(50ms);
            shown.size = dialog->size();
            shown.frame = dialog->frameGeometry();
            shown.listWidth = tree->viewport()->width();
            for (int column = 0; column < tree->header()->count(); ++column) {
                shown.columns.push_back(tree->header()->sectionSize(column));
                shown.contents.push_back(
                    static_cast<QAbstractItemView *>(tree)->sizeHintForColumn(column));
            }
            if (change)
                change(dialog, tree);
            dialog->reject();
        };
        if (kind == PanelKind::modalOpen) {
            whenModalShows(read);
            QtOpenPanel().runModal({.allowedTypes = {"gpx", "csv"},
                                    .directory = dir.path(),
                                    .identifier = identifier});
        } else {
            bool done = false;
            QtSavePanel().begin({.directory = dir.path(), .identifier = identifier},
                                [&](const std::optional<QString> &) { done = true; });
            if (QFileDialog *dialog = shownFileDialog())
                read(dialog);
            EXPECT_TRUE(test::waitUntil([&] { return done; }));
        }
        return shown;
    };

    for (const PanelKind kind : {PanelKind::modalOpen, PanelKind::save}) {
        SCOPED_TRACE(int(kind));
        const QString name = kind == PanelKind::save ? "Exports" : "Routes";
        const Shown first = open(kind, name);
        ASSERT_EQ(first.columns.size(), 4u);
        int total = 0;
        for (size_t column = 0; column < 4; ++column) {
            // Every column is at least as wide as its contents, and together they fit the
            // viewport, so nothing is cut off.
            EXPECT_GE(first.columns[column], first.contents[column]) << column;
            total += first.columns[column];
        }
        EXPECT_LE(total, first.listWidth);
        EXPECT_TRUE(area.contains(first.frame));

        // Made smaller, with a wider name column, the panel opens so again.
        const QSize given = first.size - QSize(40, 30);
        open(kind, name, [&](QFileDialog *dialog, QTreeView *tree) {
            dialog->resize(given);
            tree->header()->resizeSection(0, first.columns[0] + 50);
        });
        const Shown again = open(kind, name);
        EXPECT_EQ(again.size, given);
        EXPECT_EQ(again.columns[0], first.columns[0] + 50);
        // A different identifier still opens at the fitted size, so the saved layout belongs to
        // one identifier only.
        EXPECT_EQ(open(kind, "Other" + name).size, first.size);
    }

    // What the settings file holds is read only where it makes sense.
    const struct {
        QVariant size;
        QSize opens;
    } kept[] = {
        {"500x400", {500, 400}}, {"99999x99999", {}},   {"0x400", {}},
        {"500 x 400", {}},       {QByteArray("x"), {}},
    };
    const QSize fitted = open(PanelKind::modalOpen, "Fresh").size;
    for (const auto &k : kept) {
        UserDefaults::standard()->set(FilePanelLayout::sizeKey("Kept"), k.size);
        // The column state is junk bytes every time; the name column still fitting its contents
        // shows bad column data is ignored.
        UserDefaults::standard()->set(FilePanelLayout::columnsKey("Kept"), QByteArray("columns"));
        const Shown shown = open(PanelKind::modalOpen, "Kept");
        if (k.opens.isValid())
            EXPECT_EQ(shown.size, k.opens);
        else if (k.size.toString().startsWith("9"))
            EXPECT_TRUE(shown.size.width() < screen.width() &&
                        shown.size.height() < screen.height());
        else
            EXPECT_EQ(shown.size, fitted) << k.size.toString().toStdString();
        EXPECT_GE(shown.columns[0], shown.contents[0]);
    }
}

// The status item shows only once it has an icon (an icon-less tray entry is
// an empty slot Qt warns of at every start), and art that cannot be had gives
// a stand-in rather than no icon.
TEST(QtStatusItemTest, ComingUpAndChangingIconWriteNoQtWarning)
{
    // Qt's warnings, less what the offscreen platform says of itself: that it
    // cannot raise a window, and that it has no native tray window to announce.
    static QStringList warnings;
    // A lambda without captures converts to the plain function pointer that qInstallMessageHandler
    // takes, which is why the list is static rather than captured.
    const auto record = [](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg && type != QtInfoMsg &&
            !message.startsWith("This plugin does not support") &&
            !message.contains("QPlatformNativeInterface::"))
            warnings.append(message);
    };
    for (const auto presentation :
         {QtStatusItem::Presentation::Tray, QtStatusItem::Presentation::Button}) {
        SCOPED_TRACE(int(presentation));
        warnings.clear();
        // Installed before the item is built and removed only after it is destroyed, so
        // construction and teardown warnings are both counted.
        const QtMessageHandler previous = qInstallMessageHandler(record);
        {
            QtStatusItem item(presentation);
            QToolButton *button = nullptr;
            // The button presentation makes a top-level tool button named "CorvaneStatusButton";
            // no such widget means the tray is used.
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (widget->objectName() == "CorvaneStatusButton")
                    button = qobject_cast<QToolButton *>(widget);
            EXPECT_EQ(item.usesTray(), button == nullptr);
            // Made visible before it has an icon, the button must stay hidden.
            item.setVisible(true);
            EXPECT_FALSE(button && button->isVisible());
            item.setIcon(ImageRef::resource("statusIcon"));
            EXPECT_TRUE(!button || button->isVisible());
            // Then art that does not exist is set and the item is hidden and shown again; the
            // button must still have an icon that is not null.
            item.setIcon(ImageRef::resource("no-such-art"));
            item.setVisible(false);
            item.setVisible(true);
            if (button)
                EXPECT_FALSE(button->icon().isNull());
        }
        qInstallMessageHandler(previous);
        EXPECT_EQ(warnings, QStringList());
    }
}
