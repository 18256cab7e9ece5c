/*
 * Tests the shortcut recorder widget: clicks start, stop and clear recording, keys are either
 * taken by the recording view or passed on, and the shortcut stays in step with a user defaults
 * key. SetUp installs a recording alert presenter and a beep counter as shared handlers and puts
 * two views and a plain key sink in one window. TearDown stops recording on both views before it
 * restores the previous presenter, so no test leaves the hot keys suspended for the next. Keys are
 * sent to the sink, not to the view, so each test can see whether the recording view claimed a key
 * from anywhere in the application or let it reach the focused widget.
 */
#include "FakeHotKeyCenter.h"
#include "common/TestSupport.h"
#include "platform/desktop/AlertPresenter.h"
#include "platform/queues/DispatchQueue.h"
#include "platform/hotkeys/HotKeyCenter.h"
#include "platform/hotkeys/KeyCodes.h"
#include "shortcuts/ShortcutValidator.h"
#include "shortcuts/ShortcutView.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <thread>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// The value that typing Ctrl+Alt+K records in these tests, as the description check in the
// modifier test shows.
const Shortcut kCmdOptK(40, Shortcut::Command | Shortcut::Option);
const Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;

// The focused widget: keeps the key presses that reach it.
class KeySink : public QWidget {
public:
    // Keys in order of arrival; a test compares it with what it expected the recording view to let
    // through.
    std::vector<int> received;

protected:
    void keyPressEvent(QKeyEvent *event) override { received.push_back(event->key()); }
};

// Runs a callback while its alert is up, as a modal alert's own event loop
// would let other events through.
class CallbackAlertPresenter : public RecordingAlertPresenter {
public:
    std::function<void()> whileShown;
    // The hook runs before the base class records the spec, so it sees the view's state while the
    // alert would still be open, and the alert is recorded either way.
    AlertResponse run(const AlertSpec &spec) override
    {
        if (whileShown)
            whileShown();
        return RecordingAlertPresenter::run(spec);
    }
};

class ShortcutViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // A fresh file in a temporary folder, so each test starts with nothing stored under the
        // key.
        defaults = UserDefaults::withFile(m_dir.filePath("defaults.ini"));
        // Kept so that TearDown can put back whatever presenter was shared before the test.
        m_previousPresenter = AlertPresenter::shared();
        AlertPresenter::setShared(alerts);
        // Counts each beep, so a test can tell a rejected key from one that was ignored.
        ShortcutView::setBeepHandler([this] { ++beeps; });
        // The layout takes ownership of the three widgets, so they are destroyed with the window
        // and need no delete of their own.
        auto *layout = new QVBoxLayout(&window);
        view = new ShortcutView;
        other = new ShortcutView;
        sink = new KeySink;
        layout->addWidget(view);
        layout->addWidget(other);
        layout->addWidget(sink);
        view->setShortcutValidator(validator);
        // Only the first view is bound to the key; the second stays unbound until a test binds it.
        view->setAssociatedUserDefaultsKey("DeleteDerivedData", defaults);
        window.resize(200, 120);
    }
    void TearDown() override
    {
        view->setRecording(false);
        other->setRecording(false);
        ShortcutView::setBeepHandler(nullptr);
        AlertPresenter::setShared(m_previousPresenter);
        // Runs work still queued on the main queue while the fixture's objects exist, so none of
        // it reaches a later test.
        DispatchQueue::drainMain();
    }

    // As the platform delivers a key: the focus widget may first claim it
    // from menu shortcuts; the press follows. Returns whether the override
    // was claimed.
    bool type(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The override event starts out unaccepted, so its state afterwards tells whether a
        // recording view claimed the key before menu shortcuts could.
        QKeyEvent override(QEvent::ShortcutOverride, key, modifiers);
        override.setAccepted(false);
        QApplication::sendEvent(sink, &override);
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(sink, &press);
        return override.isAccepted();
    }
    void release(int key, Qt::KeyboardModifiers modifiers)
    {
        QKeyEvent event(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(sink, &event);
    }
    void click(ShortcutView *target, QPoint at)
    {
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }
    // Centers of the two click areas, used both for clicks and for tool tip queries.
    QPoint inShortcut(ShortcutView *target) const { return target->shortcutRect().center(); }
    QPoint inHint(ShortcutView *target) const { return target->hintRect().center(); }
    std::optional<Shortcut> stored() const
    {
        // Decodes whatever is stored under the key; empty once the shortcut has been cleared.
        return Shortcut::fromStoredValue(defaults->object("DeleteDerivedData"));
    }

    QTemporaryDir m_dir;
    std::shared_ptr<AlertPresenter> m_previousPresenter;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<CallbackAlertPresenter> alerts = std::make_shared<CallbackAlertPresenter>();
    std::shared_ptr<test::FakeHotKeyCenter> center = std::make_shared<test::FakeHotKeyCenter>();
    // Built on the fake center, so a test marks a combination as taken by adding it to
    // heldElsewhere.
    std::shared_ptr<ShortcutValidator> validator = std::make_shared<ShortcutValidator>(center);
    QWidget window;
    ShortcutView *view = nullptr;
    ShortcutView *other = nullptr;
    KeySink *sink = nullptr;
    int beeps = 0;
};

} // namespace

TEST_F(ShortcutViewTest, ClicksRecordClearAndStop)
{
    int changes = 0;
    // Counts value changes only; starting and stopping recording must not fire this.
    view->setShortcutValueChange([&](ShortcutView *changed) {
        EXPECT_EQ(changed, view);
        ++changes;
    });
    // With no value, a click on the hint area starts recording, a click on the shortcut keeps it
    // going and a second hint click stops it.
    click(view, inHint(view));
    EXPECT_TRUE(view->isRecording());
    click(view, inShortcut(view));
    EXPECT_TRUE(view->isRecording());
    click(view, inHint(view));
    EXPECT_FALSE(view->isRecording());

    view->setShortcutValue(kCmdOptK);
    EXPECT_EQ(stored(), kCmdOptK);
    // With a value, the hint click while recording stops without clearing the stored shortcut.
    click(view, inShortcut(view));
    EXPECT_TRUE(view->isRecording());
    click(view, inShortcut(view));
    EXPECT_TRUE(view->isRecording());
    EXPECT_EQ(view->shortcutValue(), kCmdOptK);
    click(view, inHint(view));
    EXPECT_FALSE(view->isRecording());

    // No mark shown, yet a click beside the shortcut still clears it.
    view->setShowsDeleteButton(false);
    click(view, inHint(view));
    EXPECT_FALSE(view->isRecording());
    EXPECT_EQ(view->shortcutValue(), std::nullopt);
    EXPECT_FALSE(defaults->hasStoredValue("DeleteDerivedData"));
    // Two changes: setting the shortcut and the final clear.
    EXPECT_EQ(changes, 2);
}

TEST_F(ShortcutViewTest, ADisabledViewIgnoresClicksAndShowsNoToolTips)
{
    view->setShortcutValue(kCmdOptK);
    EXPECT_EQ(view->toolTipAt(inShortcut(view)), "Click to record new shortcut");
    EXPECT_EQ(view->toolTipAt(inHint(view)), "Delete shortcut");
    view->setRecording(true);
    // Disabling ends a recording already under way; later clicks and setRecording(true) have no
    // effect and no view is left recording.
    view->setEnabled(false);
    EXPECT_FALSE(view->isRecording());
    click(view, inHint(view));
    click(view, inShortcut(view));
    EXPECT_FALSE(view->isRecording());
    EXPECT_EQ(view->shortcutValue(), kCmdOptK);
    EXPECT_EQ(view->toolTipAt(inShortcut(view)), QString());
    view->setRecording(true);
    EXPECT_FALSE(view->isRecording());
    EXPECT_EQ(ShortcutView::recordingView(), nullptr);
}

TEST_F(ShortcutViewTest, TypedKeysFollowTheRecordingRules)
{
    view->setShortcutValue(kCmdOptK);
    view->setRecording(true);
    // Tab and Backtab are not claimed, so focus can still move out of the view; both reach the
    // sink and recording goes on.
    EXPECT_FALSE(type(Qt::Key_Tab));
    EXPECT_FALSE(type(Qt::Key_Backtab, Qt::ShiftModifier));
    EXPECT_EQ(sink->received, (std::vector<int>{Qt::Key_Tab, Qt::Key_Backtab}));
    EXPECT_TRUE(view->isRecording());

    // Escape is claimed and ends recording without touching the value.
    EXPECT_TRUE(type(Qt::Key_Escape));
    EXPECT_FALSE(view->isRecording());
    EXPECT_EQ(view->shortcutValue(), kCmdOptK);

    for (int key : {Qt::Key_Backspace, Qt::Key_Delete}) {
        view->setShortcutValue(kCmdOptK);
        view->setRecording(true);
        // Backspace and Delete are claimed, end recording and clear both the value and the stored
        // entry.
        EXPECT_TRUE(type(key));
        EXPECT_FALSE(view->isRecording());
        EXPECT_EQ(view->shortcutValue(), std::nullopt);
        EXPECT_EQ(stored(), std::nullopt);
    }

    // ⌘Q stops recording and goes on to quit.
    view->setRecording(true);
    sink->received.clear();
    EXPECT_FALSE(type(Qt::Key_Q, Qt::ControlModifier));
    EXPECT_FALSE(view->isRecording());
    EXPECT_EQ(sink->received, std::vector<int>{Qt::Key_Q});
    // Passing the key on is not a rejection, so there is no beep.
    EXPECT_EQ(beeps, 0);
}

TEST_F(ShortcutViewTest, HeldModifiersShowUntilAKeyCompletesTheShortcut)
{
    view->setRecording(true);
    // A press of a modifier key alone, with no modifier state yet, still fills the placeholder.
    QKeyEvent shiftDown(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QApplication::sendEvent(sink, &shiftDown);
    EXPECT_EQ(view->shortcutPlaceholder(), "Shift+");
    EXPECT_TRUE(view->isRecording());
    // The release clears it, whether or not the state still holds Shift.
    release(Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(view->shortcutPlaceholder(), QString());

    // Shift alone does not make an acceptable shortcut: the key is claimed, one beep sounds,
    // recording goes on and the sink gets nothing.
    EXPECT_TRUE(type(Qt::Key_A, Qt::ShiftModifier));
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(view->isRecording());
    EXPECT_TRUE(sink->received.empty());

    // Each modifier press adds to the placeholder in the order held.
    type(Qt::Key_Control, Qt::ControlModifier);
    type(Qt::Key_Alt, kCtrlAlt);
    EXPECT_EQ(view->shortcutPlaceholder(), "Ctrl+Alt+");
    EXPECT_TRUE(type(Qt::Key_K, kCtrlAlt));
    EXPECT_FALSE(view->isRecording());
    EXPECT_EQ(view->shortcutValue(), kCmdOptK);
    EXPECT_EQ(view->shortcutValue()->description(), "Ctrl+Alt+K");
    // The stored form is the shortcut's archived bytes.
    EXPECT_EQ(defaults->object("DeleteDerivedData"), QVariant(kCmdOptK.archived()));
    EXPECT_TRUE(sink->received.empty());
    // Recording over, keys are no longer taken.
    EXPECT_FALSE(type(Qt::Key_J, kCtrlAlt));
    EXPECT_EQ(sink->received, std::vector<int>{Qt::Key_J});
}

TEST_F(ShortcutViewTest, ATakenCombinationIsExplainedAndRecordingGoesOn)
{
    // Marks exactly the combination that Ctrl+Alt+K records as held by someone else.
    center->heldElsewhere.insert({40, KeyCodes::cmdKey | KeyCodes::optionKey});
    view->setRecording(true);
    // Leaves a Shift placeholder that the rejection must clear.
    type(Qt::Key_Shift, Qt::ShiftModifier);
    // The alert has the keyboard: keys typed meanwhile are not recorded.
    alerts->whileShown = [&] {
        EXPECT_FALSE(type(Qt::Key_Escape));
        EXPECT_TRUE(view->isRecording());
    };
    // The key is still claimed even though the combination is refused.
    EXPECT_TRUE(type(Qt::Key_K, kCtrlAlt));
    ASSERT_EQ(alerts->presented.size(), 1u);
    const AlertSpec &alert = alerts->presented[0];
    EXPECT_EQ(alert.style, AlertSpec::Style::Critical);
    EXPECT_EQ(alert.messageText, "The key combination Ctrl+Alt+K cannot be used");
    EXPECT_TRUE(alert.informativeText.startsWith("This combination cannot be used"));
    ASSERT_EQ(alert.buttons.size(), 1u);
    EXPECT_EQ(alert.buttons[0].title, "OK");
    EXPECT_EQ(alert.buttons[0].keyEquivalent, AlertSpec::KeyEquivalent::Return);
    EXPECT_TRUE(view->isRecording());
    EXPECT_EQ(view->shortcutPlaceholder(), QString());
    // Nothing is stored for a refused combination and recording continues, so a next key can be
    // tried right away.
    EXPECT_EQ(view->shortcutValue(), std::nullopt);

    alerts->whileShown = nullptr;
    EXPECT_TRUE(type(Qt::Key_L, kCtrlAlt));
    // A combination that is not held elsewhere is recorded as usual.
    EXPECT_EQ(view->shortcutValue(), Shortcut(37, Shortcut::Command | Shortcut::Option));
}

TEST_F(ShortcutViewTest, OneRecorderAtATimeWithTheHotKeysLifted)
{
    const auto hotKeys = HotKeyCenter::shared();
    view->setRecording(true);
    // Any recording view suspends the global hot keys, so typing a combination already registered
    // does not trigger it.
    EXPECT_TRUE(hotKeys->isSuspended());
    // Starting a second recorder stops the first; hot keys stay suspended across the handover.
    other->setRecording(true);
    EXPECT_FALSE(view->isRecording());
    EXPECT_TRUE(other->isRecording());
    EXPECT_EQ(ShortcutView::recordingView(), other);
    EXPECT_TRUE(hotKeys->isSuspended());
    EXPECT_TRUE(type(Qt::Key_K, kCtrlAlt));
    EXPECT_EQ(other->shortcutValue(), kCmdOptK);
    EXPECT_EQ(view->shortcutValue(), std::nullopt);
    // Completing the shortcut ends recording and lifts the suspension.
    EXPECT_FALSE(hotKeys->isSuspended());

    // A recorder that goes away while recording gives the keys back.
    auto *doomed = new ShortcutView(&window);
    doomed->setRecording(true);
    EXPECT_TRUE(hotKeys->isSuspended());
    delete doomed;
    EXPECT_EQ(ShortcutView::recordingView(), nullptr);
    EXPECT_FALSE(hotKeys->isSuspended());
    // With no recorder left, the key is no longer claimed.
    EXPECT_FALSE(type(Qt::Key_K, kCtrlAlt));
}

TEST_F(ShortcutViewTest, LosingTheFocusedWindowStopsRecording)
{
    QWidget second;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(
        test::waitUntil([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }));
    view->setRecording(true);
    second.show();
    second.activateWindow();
    // Activating another window makes the view stop recording; the wait lets window activation
    // events arrive.
    EXPECT_TRUE(test::waitUntil([&] { return !view->isRecording(); }));

    // Started in a window without the focus, recording ends only once that
    // window had the focus and lost it.
    QWidget third;
    view->setRecording(true);
    third.show();
    third.activateWindow();
    ASSERT_TRUE(
        test::waitUntil([&] { return QGuiApplication::focusWindow() == third.windowHandle(); }));
    EXPECT_TRUE(view->isRecording());
    window.activateWindow();
    ASSERT_TRUE(
        test::waitUntil([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }));
    EXPECT_TRUE(view->isRecording());
    second.activateWindow();
    EXPECT_TRUE(test::waitUntil([&] { return !view->isRecording(); }));
}

TEST_F(ShortcutViewTest, FollowsTheKeyWhereverItIsWritten)
{
    int changes = 0;
    view->setShortcutValueChange([&](ShortcutView *) { ++changes; });
    // Writing the key directly, not through the view, still updates the view.
    defaults->set("DeleteDerivedData", kCmdOptK.archived());
    EXPECT_EQ(view->shortcutValue(), kCmdOptK);
    // A removal from another thread reaches the view only later, so the check polls.
    std::thread([&] { defaults->remove("DeleteDerivedData"); }).join();
    EXPECT_TRUE(test::waitUntil([&] { return !view->shortcutValue(); }));
    defaults->set("DeleteDerivedData", QByteArray("not an archive"));
    EXPECT_EQ(view->shortcutValue(), std::nullopt);
    // Three writes give two changes: the undecodable value leaves the shortcut empty as it already
    // was.
    EXPECT_EQ(changes, 2);

    // A second view on the key shows what the first records.
    other->setAssociatedUserDefaultsKey("DeleteDerivedData", defaults);
    EXPECT_EQ(other->associatedUserDefaultsKey(), "DeleteDerivedData");
    view->setShortcutValue(kCmdOptK);
    EXPECT_EQ(other->shortcutValue(), kCmdOptK);
    // Unbinding stops the second view from following; it keeps the last value it saw.
    other->setAssociatedUserDefaultsKey(QString());
    view->setShortcutValue(std::nullopt);
    EXPECT_EQ(other->shortcutValue(), kCmdOptK);
    EXPECT_EQ(other->associatedUserDefaultsKey(), QString());

    // Another stored form.
    other->setAssociatedUserDefaultsKey("GlobalRedo", ShortcutValueTransformer::dictionary(),
                                        defaults);
    other->setShortcutValue(Shortcut(15, Shortcut::Command | Shortcut::Shift));
    const QVariantMap stored = defaults->object("GlobalRedo")->toMap();
    EXPECT_EQ(stored.value("keyCode").toLongLong(), 15);
    EXPECT_EQ(stored.value("modifierFlags").toULongLong(), 0x120000u);
}

TEST_F(ShortcutViewTest, AccessibilityNamesTheShortcutAndPressRecords)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Empty keyboard shortcut");
    EXPECT_TRUE(accessible->text(QAccessible::Description).startsWith("To record a new shortcut"));
    view->setShortcutValue(kCmdOptK);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Ctrl+Alt+K keyboard shortcut"));
    QAccessibleActionInterface *actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(view->isRecording());
    // A press while already recording reports false and leaves recording on.
    EXPECT_FALSE(view->accessibilityPerformPress());
    EXPECT_TRUE(view->isRecording());
}

TEST_F(ShortcutViewTest, SizeAndHintAreaFollowTheStyle)
{
    EXPECT_GE(view->sizeHint().width(), 120);
    EXPECT_GT(view->sizeHint().height(), 11);
    view->resize(120, view->sizeHint().height());
    // At a width of 120 the hint area is 23 wide by default; the rounded style widens it to 26,
    // leaving 120 - 26 = 94 for the shortcut.
    EXPECT_EQ(view->hintRect().width(), 23);
    view->setShortcutStyle(ShortcutView::Style::Rounded);
    EXPECT_EQ(view->hintRect().width(), 26);
    EXPECT_EQ(view->shortcutRect().width(), 94);
    view->setShortcutStyle(ShortcutView::Style::None);
    EXPECT_EQ(view->hintRect().width(), 15);
    // The view takes no keyboard focus, which is why the tests send keys to the sink.
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
    // At its size hint the longest prompt shows whole, whatever the face.
    for (int points : {11, 16}) {
        QFont font = view->shortcutCell().font();
        font.setPixelSize(points);
        view->shortcutCell().setFont(font);
        view->resize(view->sizeHint());
        EXPECT_GE(view->shortcutRect().width(),
                  view->shortcutCell().widthForTitle("Type New Shortcut"));
    }
}
