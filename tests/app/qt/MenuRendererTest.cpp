/*
 * Tests that drive MenuRenderer from model Menu trees. Each test builds Menus of MenuItems, asks
 * the renderer for the QMenu, shows it with popup and polls until it is visible, then changes the
 * model and checks the QActions, widgets, pictures and geometry that result. The renderer fills a
 * QMenu only when it is shown, and applies later model changes either on flush() or on its own
 * while the menu stays open, which is why many checks poll with waitUntil. RecordingMenu logs the
 * hooks the renderer calls and the senders of its "pick:" action. Cascade builds the four-level
 * menu that the placement and key-equivalent tests open by keyboard.
 */
#include "app/menus/root/StatusMenuItems.h"
#include "app/qt/MenuRenderer.h"
#include "app/qt/StrayWidgets.h"
#include "common/TestSupport.h"
#include "platform/queues/DispatchQueue.h"
#include "platform/menus/KeyEquivalents.h"
#include "platform/menus/Menu.h"
#include "shortcuts/Shortcut.h"
#include "shortcuts/ShortcutViewModel.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QMouseEvent>
#include <QWidgetAction>
#include <gtest/gtest.h>

#include <atomic>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// Records the hooks in order and answers the actions it is sent.
class RecordingMenu : public Menu {
public:
    // Registers "pick:" so that any item with that action and this menu as its target appends its
    // sender. Tests then read senders to learn which row ran and how often.
    RecordingMenu()
    {
        addAction(QStringLiteral("pick:"),
                  [this](const ObjectPtr &sender) { senders.push_back(sender); });
    }
    void willOpen() override { hooks.push_back("willOpen"); }
    // onUpdate runs after "update" is logged, so a test can inspect hooks exactly as they stood
    // when update was called.
    void update() override
    {
        hooks.push_back("update");
        if (onUpdate)
            onUpdate();
    }
    void didClose() override { hooks.push_back("didClose"); }
    // Keeps the item the renderer passed, so a test can compare it with the model item it
    // highlighted.
    void willHighlight(const MenuItemPtr &item) override
    {
        hooks.push_back("willHighlight");
        highlighted = item;
    }

    // Hook names in call order; the hooks test checks the first two and the last.
    std::vector<std::string> hooks;
    // One entry per "pick:" action received, in order.
    std::vector<ObjectPtr> senders;
    // The item from the latest willHighlight; it stays empty until a row is highlighted.
    MenuItemPtr highlighted;
    // Optional; left empty, update only logs.
    std::function<void()> onUpdate;
};

// A titled row with no action or target, used wherever only the title matters.
MenuItemPtr item(const QString &title)
{
    return MenuItem::make(title);
}

// Reads a menu as its user sees it: hidden actions are skipped and separators become "-". This
// lets expected lists follow the model order after rows are hidden or reordered.
QStringList visibleTitles(QMenu *menu)
{
    QStringList titles;
    for (QAction *action : menu->actions()) {
        if (action->isVisible())
            titles += action->isSeparator() ? QStringLiteral("-") : action->text();
    }
    return titles;
}

// Shows the menu at a fixed point and fails if it never becomes visible. Because the ASSERT sits
// in a void helper, a failure ends only this helper, not the calling test.
void open(QMenu *menu)
{
    menu->popup(QPoint(10, 10));
    ASSERT_TRUE(test::waitUntil([menu] { return menu->isVisible(); }));
}

} // namespace

// The renderer keys QActions by model item, so rows that survive setItems keep their QAction.
// Dropped rows lose theirs, and flag changes reach an open menu without a flush.
TEST(MenuRendererTest, SetItemsOnOpenMenuKeepsReusedActionsAndOrder)
{
    auto menu = std::make_shared<RecordingMenu>();
    auto a = item("A"), b = item("B"), c = item("C");
    menu->setItems({a, MenuItem::separator(), b, c});
    MenuRenderer renderer;
    QMenu *qmenu = renderer.menuFor(menu);
    // menuFor hands back an empty QMenu; its actions appear only when it is shown.
    EXPECT_TRUE(qmenu->actions().isEmpty()) << "filled only when shown";
    open(qmenu);
    EXPECT_EQ(visibleTitles(qmenu), QStringList({"A", "-", "B", "C"}));
    QAction *actionA = renderer.actionFor(a);
    QAction *actionC = renderer.actionFor(c);
    ASSERT_TRUE(actionA && actionC);

    auto d = item("D");
    // From A,-,B,C to C,D,A: A and C keep their actions, D gets a new one, and B and the separator
    // go. That leaves exactly three actions.
    menu->setItems({c, d, a});
    renderer.flush();
    EXPECT_EQ(visibleTitles(qmenu), QStringList({"C", "D", "A"}));
    EXPECT_EQ(renderer.actionFor(a), actionA);
    EXPECT_EQ(renderer.actionFor(c), actionC);
    EXPECT_EQ(qmenu->actions().size(), 3);
    EXPECT_EQ(renderer.actionFor(b), nullptr);

    // Flag changes show while the menu stays open, without a flush call.
    c->setHidden(true);
    d->setEnabled(false);
    // Qt treats a single & in action text as a mnemonic marker, so the renderer doubles it to show
    // the title literally.
    a->setTitle("A & Co");
    // No flush is called here, so the renderer must apply the change by itself; the test polls
    // until it lands.
    ASSERT_TRUE(test::waitUntil([&] { return !renderer.actionFor(c)->isVisible(); }));
    EXPECT_FALSE(renderer.actionFor(d)->isEnabled());
    EXPECT_EQ(actionA->text(), "A && Co");
    qmenu->hide();
}

// Changes made while the menu is hidden, both a retitle and a new row, are picked up when it is
// shown again.
TEST(MenuRendererTest, ChangesWhileClosedAppearOnNextOpen)
{
    auto menu = std::make_shared<RecordingMenu>();
    auto a = item("A");
    menu->setItems({a});
    MenuRenderer renderer;
    QMenu *qmenu = renderer.menuFor(menu);
    open(qmenu);
    qmenu->hide();
    a->setTitle("Renamed");
    menu->setItems({a, item("B")});
    open(qmenu);
    EXPECT_EQ(visibleTitles(qmenu), QStringList({"Renamed", "B"}));
    qmenu->hide();
}

// The tree is built on a serial worker queue. Each submenu should be filled only when it is itself
// shown, and a deferred population should run once however often its menu opens.
TEST(MenuRendererTest, ThreeLevelsBuiltOnWorkerRenderOneLevelAtATime)
{
    // Atomic because it is shared between a closure made on the worker and reads on the test
    // thread.
    std::atomic<int> populations{0};
    auto worker = DispatchQueue::makeSerial("test.menu.builder");
    // sync runs the block on the worker and returns the root it built to this thread.
    MenuPtr top = worker->sync([&populations] {
        auto third = std::make_shared<Menu>("third");
        third->setItems({MenuItem::make("leaf")});
        auto second = std::make_shared<Menu>("second");
        // Counts its runs and, when run, gives "second" one row that opens "third".
        second->setDeferredPopulation([third, &populations](Menu &menu) {
            ++populations;
            auto row = MenuItem::make("deeper");
            row->setSubmenu(third);
            menu.setItems({row});
        });
        auto row = MenuItem::make("row");
        row->setSubmenu(second);
        auto root = std::make_shared<Menu>("top");
        root->setItems({row});
        return MenuPtr(root);
    });

    MenuRenderer renderer;
    QMenu *qmenu = renderer.menuFor(top);
    open(qmenu);
    // Opening the top fills it and creates the QMenu of its submenu row. That submenu is still
    // left empty and its population is not called.
    EXPECT_TRUE(renderer.isFilled(top.get()));
    const MenuPtr second = top->items().front()->submenu();
    QMenu *secondMenu = renderer.existingMenu(second.get());
    ASSERT_NE(secondMenu, nullptr);
    EXPECT_FALSE(renderer.isFilled(second.get()));
    EXPECT_TRUE(secondMenu->actions().isEmpty());
    EXPECT_EQ(populations.load(), 0);

    // Two openings of the second level must call the deferred population only once.
    for (int i = 0; i < 2; ++i) {
        secondMenu->popup(QPoint(40, 40));
        ASSERT_TRUE(test::waitUntil([&] { return secondMenu->isVisible(); }));
        secondMenu->hide();
    }
    EXPECT_EQ(populations.load(), 1);
    EXPECT_EQ(visibleTitles(secondMenu), QStringList({"deeper"}));
    const MenuPtr third = second->items().front()->submenu();
    // Filling the second level creates the third level's QMenu but does not fill it.
    EXPECT_FALSE(renderer.isFilled(third.get()));
    qmenu->hide();
}

TEST(MenuRendererTest, HooksRunInOrderAndHighlightNamesTheModelItem)
{
    auto menu = std::make_shared<RecordingMenu>();
    auto a = item("A");
    auto b = item("B");
    menu->setItems({a, b});
    // The update sees what opening prepared.
    bool sawOpen = false;
    // Records whether willOpen had already run by the time update is called.
    menu->onUpdate = [&] { sawOpen = !menu->hooks.empty() && menu->hooks.front() == "willOpen"; };
    MenuRenderer renderer;
    QMenu *qmenu = renderer.menuFor(menu);
    open(qmenu);
    EXPECT_TRUE(sawOpen);
    ASSERT_GE(menu->hooks.size(), 2u);
    EXPECT_EQ(menu->hooks[0], "willOpen");
    EXPECT_EQ(menu->hooks[1], "update");

    // Highlighting the QAction must make the renderer call willHighlight with the model item
    // behind it, b here.
    qmenu->setActiveAction(renderer.actionFor(b));
    EXPECT_EQ(menu->highlighted, b);

    // Highlight work that changes rows is shown at once.
    b->setState(ControlState::On);
    // Hiding the menu must end the hook log with didClose.
    qmenu->hide();
    EXPECT_EQ(menu->hooks.back(), "didClose");
}

// A row that has both a submenu and an action must still send its action when clicked or when
// Return is pressed on it.
TEST(MenuRendererTest, SubmenuRowSendsItsActionOnClickAndReturn)
{
    auto menu = std::make_shared<RecordingMenu>();
    auto row = MenuItem::make("Device", "pick:");
    row->setTarget(menu);
    auto sub = std::make_shared<Menu>("sub");
    sub->setItems({MenuItem::make("inside")});
    row->setSubmenu(sub);
    menu->setItems({row});
    MenuRenderer renderer;
    QMenu *qmenu = renderer.menuFor(menu);
    open(qmenu);
    QAction *action = renderer.actionFor(row);
    ASSERT_NE(action->menu(), nullptr);

    const QPoint centre = qmenu->actionGeometry(action).center();
    // The press and release are synthesized at the row's centre, with the menu-local point and its
    // global mapping, as a real click would deliver them.
    QMouseEvent press(QEvent::MouseButtonPress, centre, qmenu->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, qmenu->mapToGlobal(centre),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(qmenu, &press);
    QApplication::sendEvent(qmenu, &release);
    // The sender is the row itself, and the click closes the whole menu.
    ASSERT_TRUE(test::waitUntil([&] { return menu->senders.size() == 1; }));
    EXPECT_EQ(menu->senders.front(), row);
    EXPECT_FALSE(qmenu->isVisible());

    open(qmenu);
    qmenu->setActiveAction(action);
    // Return on the highlighted row sends the action a second time.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(qmenu, &enter);
    ASSERT_TRUE(test::waitUntil([&] { return menu->senders.size() == 2; }));
    qmenu->hide();
}

// The target's only shared_ptr is dropped when this block ends. The test relies on the row not
// keeping the target alive, so triggering the row must reach no one.
TEST(MenuRendererTest, ActionOfDeadTargetDoesNothing)
{
    auto menu = std::make_shared<RecordingMenu>();
    auto row = MenuItem::make("Gone", "pick:");
    {
        auto target = std::make_shared<RecordingMenu>();
        row->setTarget(target);
    }
    menu->setItems({row});
    MenuRenderer renderer;
    QMenu *qmenu = renderer.menuFor(menu);
    open(qmenu);
    // After the trigger, the event loop runs for 20 ms so that any queued delivery would have
    // happened before the checks.
    renderer.actionFor(row)->trigger();
    test::pumpFor(20ms);
    // sendAction reports false when no target receives the action.
    EXPECT_FALSE(row->sendAction());
    EXPECT_TRUE(menu->senders.empty());
    qmenu->hide();
}

// One test covers the plain On state, custom state images with indentation, and two-line rows with
// their key equivalent and their switch back to plain.
TEST(MenuRendererTest, StateImagesIndentationAndTwoLineRows)
{
    auto menu = std::make_shared<RecordingMenu>();
    auto plain = item("Plain");
    // A row with no state images shows its On state as a checkable, checked QAction. "Marked" has
    // images, so its state is drawn in the icon and it is not checkable.
    plain->setState(ControlState::On);
    auto marked = item("Marked");
    marked->setOnStateImage(ImageRef::resource("On").tinted(ImageRef::TintColor::Accent));
    marked->setOffStateImage(ImageRef::resource("Off"));
    marked->setState(ControlState::On);
    marked->setIndentationLevel(1);
    auto twoLine = item("App");
    twoLine->setTwoLineTitle(TwoLineTitle{"App", "iPhone 15 (iOS 17.2)"});
    auto twin = item("App");
    twin->setTwoLineTitle(twoLine->twoLineTitle());
    menu->setItems({plain, marked, twoLine, twin});
    MenuRenderer renderer;
    QMenu *qmenu = renderer.menuFor(menu);
    open(qmenu);

    EXPECT_TRUE(renderer.actionFor(plain)->isCheckable());
    EXPECT_TRUE(renderer.actionFor(plain)->isChecked());
    EXPECT_FALSE(renderer.actionFor(marked)->isCheckable());
    const QIcon icon = renderer.actionFor(marked)->icon();
    ASSERT_FALSE(icon.isNull());
    // The composed icon starts with the indentation, then the state column.
    EXPECT_EQ(icon.availableSizes().front().width(),
              2 * (MenuRenderer::indentationWidth + MenuRenderer::stateColumnWidth));
    // A two-line row becomes a QWidgetAction, while its text still joins both lines for other
    // readers.
    EXPECT_NE(qobject_cast<QWidgetAction *>(renderer.actionFor(twoLine)), nullptr);
    EXPECT_EQ(renderer.actionFor(twoLine)->text(), QString("App — iPhone 15 (iOS 17.2)"));

    // A two-line row shows its key equivalent as a plain row does: it
    // differs from its twin only by it (the menu's frame aside).
    const auto picture = [&](const MenuItemPtr &row) {
        // Grabs the row's area trimmed by 2 px at the top and bottom and 4 px on the right, so
        // frame pixels that differ between rows do not count.
        const QRect rect = qmenu->actionGeometry(renderer.actionFor(row));
        return qmenu->grab(rect.adjusted(0, 2, -4, -2)).toImage();
    };
    // The twins share their title and two-line title, so their pictures match before any key
    // equivalent is set.
    ASSERT_EQ(picture(twoLine), picture(twin));
    twoLine->setKeyEquivalent("1");
    twoLine->setKeyEquivalentModifierMask(KeyModifier::Command | KeyModifier::Shift);
    renderer.flush();
    EXPECT_NE(picture(twoLine), picture(twin)) << "no key equivalent drawn";

    // Turning the two-line title off swaps the row for a plain one.
    twoLine->setTwoLineTitle(std::nullopt);
    // Dropping the two-line title swaps in a plain action in place; the count stays at 4 rather
    // than gaining a row.
    renderer.flush();
    EXPECT_EQ(qobject_cast<QWidgetAction *>(renderer.actionFor(twoLine)), nullptr);
    EXPECT_EQ(qmenu->actions().size(), 4);
    qmenu->hide();
}

// A two-line row that hides, leaves, turns plain or gives way to another
// takes its widget along, in a top menu and in a submenu, whether the change
// came while the menu was open or closed; shown again, it paints on its row.
TEST(MenuRendererTest, ATwoLineRowThatGoesTakesItsWidgetAlong)
{
    // Builds a row whose two-line title has the given first line.
    const auto twoLine = [](const QString &title) {
        auto row = item(title);
        row->setTwoLineTitle(TwoLineTitle{title, "iPhone 15 (iOS 17.2)"});
        return row;
    };
    // Each change edits the local row vector, which the loop then hands to setItems. "Replaced"
    // puts a fresh two-line row in slot 1.
    const struct {
        const char *name;
        std::function<void(std::vector<MenuItemPtr> &)> change;
    } changes[] = {
        {"hidden", [](auto &rows) { rows[1]->setHidden(true); }},
        {"removed", [](auto &rows) { rows.erase(rows.begin() + 1); }},
        {"made plain", [](auto &rows) { rows[1]->setTwoLineTitle(std::nullopt); }},
        {"replaced", [&](auto &rows) { rows[1] = twoLine("Other"); }},
    };
    // Four changes, two menu levels and open versus closed make 16 runs, each with its own
    // renderer.
    for (const auto &change : changes)
        for (const bool inSubmenu : {false, true})
            for (const bool whileOpen : {false, true}) {
                SCOPED_TRACE(std::string(change.name) + (inSubmenu ? " in a submenu" : "") +
                             (whileOpen ? " while open" : " while closed"));
                // Slots 1 and 2 are both two-line rows, so a change at slot 1 leaves a widget row
                // right after it.
                std::vector<MenuItemPtr> rows{item("Top"), twoLine("App"), twoLine("Below"),
                                              item("Last")};
                auto menu = std::make_shared<RecordingMenu>();
                // shown is the menu whose rows change: the root itself, or the submenu "sub" under
                // the root's "Parent" row.
                auto shown = std::static_pointer_cast<Menu>(menu);
                if (inSubmenu) {
                    shown = std::make_shared<Menu>("sub");
                    auto parent = item("Parent");
                    parent->setSubmenu(shown);
                    menu->setItems({parent});
                }
                shown->setItems(rows);
                MenuRenderer renderer;
                // The root is opened first so that its submenu's QMenu exists to be fetched and
                // opened.
                open(renderer.menuFor(menu));
                QMenu *qmenu = renderer.existingMenu(shown.get());
                open(qmenu);
                // In the closed case the change is applied on reopening; in the open case it is
                // applied by flush.
                if (!whileOpen)
                    qmenu->hide();
                change.change(rows);
                shown->setItems(rows);
                if (whileOpen)
                    renderer.flush();
                else
                    open(qmenu);
                // No widget from the changed row may be left behind in the menu.
                EXPECT_EQ(test::strayWidgets(qmenu), QStringList());
                // Slot 1 is App again when hidden or made plain, Below after a removal, and Other
                // after a replacement. Unhiding it must still leave no stray widget.
                rows[1]->setHidden(false);
                renderer.flush();
                EXPECT_EQ(test::strayWidgets(qmenu), QStringList()) << "shown again";
                // Hides both menus, so that the next run starts with nothing shown.
                renderer.menuFor(menu)->hide();
                qmenu->hide();
            }
}

// As the recent builds are: the arrow shows from the first opening on.
TEST(MenuRendererTest, ATwoLineRowWithASubmenuShowsItsArrowAtOnce)
{
    auto menu = std::make_shared<RecordingMenu>();
    auto row = item("App");
    row->setTwoLineTitle(TwoLineTitle{"App", "iPhone 15 (iOS 17.2)"});
    auto submenu = std::make_shared<Menu>("App");
    submenu->setItems({item("Launch")});
    row->setSubmenu(submenu);
    menu->setItems({row});
    MenuRenderer renderer;
    QMenu *qmenu = renderer.menuFor(menu);
    auto picture = [&] {
        return qmenu->grab(qmenu->actionGeometry(renderer.actionFor(row))).toImage();
    };
    open(qmenu);
    const QImage first = picture();
    qmenu->hide();
    open(qmenu);
    EXPECT_EQ(picture(), first);
    row->setSubmenu(nullptr);
    renderer.flush();
    EXPECT_NE(picture(), first) << "no arrow was drawn";
    qmenu->hide();
}

// Rows shown while the menu is open (Option held) widen it in place; it
// stays wholly on its screen.
TEST(MenuRendererTest, AnOpenMenuThatGrowsStaysOnItsScreen)
{
    auto menu = std::make_shared<RecordingMenu>();
    // A 50-character row starts hidden, so the menu first opens narrow.
    auto wide = item(QString(50, QChar('W')));
    wide->setHidden(true);
    menu->setItems({item("A"), wide});
    MenuRenderer renderer;
    QMenu *qmenu = renderer.menuFor(menu);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The menu opens 80 px left of the screen's right edge, so growing wider would overflow unless
    // the menu moves.
    qmenu->popup(area.topRight() + QPoint(-80, 10));
    ASSERT_TRUE(test::waitUntil([qmenu] { return qmenu->isVisible(); }));
    const int narrow = qmenu->width();
    wide->setHidden(false);
    // The row is unhidden while the menu is open; the renderer applies this on its own, so the
    // test waits for the action to show.
    ASSERT_TRUE(test::waitUntil([&] { return renderer.actionFor(wide)->isVisible(); }));
    EXPECT_GT(qmenu->width(), narrow);
    EXPECT_TRUE(area.contains(qmenu->geometry()));
    qmenu->hide();
}

// Command maps to Ctrl, Option to Alt and Control to Meta. An upper-case letter adds Shift, so "R"
// with Command and Option gives Ctrl+Alt+Shift+R. An empty key gives an empty sequence.
TEST(MenuRendererTest, KeyEquivalentsMapToWidgetShortcuts)
{
    EXPECT_EQ(MenuRenderer::keySequence("q", KeyModifier::Command), QKeySequence("Ctrl+Q"));
    EXPECT_EQ(MenuRenderer::keySequence(",", KeyModifier::Command), QKeySequence("Ctrl+,"));
    EXPECT_EQ(MenuRenderer::keySequence("R", KeyModifier::Command | KeyModifier::Option),
              QKeySequence("Ctrl+Alt+Shift+R"));
    EXPECT_EQ(MenuRenderer::keySequence("d", KeyModifier::Control), QKeySequence("Meta+D"));
    EXPECT_TRUE(MenuRenderer::keySequence("", KeyModifier::Command).isEmpty());
    // Keys without a character of their own come as control or function-key
    // characters.
    EXPECT_EQ(MenuRenderer::keySequence(QString(QChar(0xF708)), KeyModifier::Option),
              QKeySequence("Alt+F5"));
    EXPECT_EQ(MenuRenderer::keySequence("\r", KeyModifier::Command), QKeySequence("Ctrl+Return"));
    EXPECT_EQ(MenuRenderer::keySequence(" ", KeyModifier::Option), QKeySequence("Alt+Space"));
    EXPECT_EQ(MenuRenderer::keySequence(QString(QChar(0xF702)), KeyModifier::Control),
              QKeySequence("Meta+Left"));
}

// A press names a key equivalent by the key and the modifiers shown, or by
// the key that types its character unmodified (Shift+1 types "!").
TEST(MenuRendererTest, APressNamesTheKeyEquivalentShownForIt)
{
    // Each case gives the shown key and mask, the combination pressed, the text the pressed key
    // types with no modifiers, and whether they should match.
    const auto Cmd = KeyModifier::Command, Opt = KeyModifier::Option, Shift = KeyModifier::Shift,
               Ctl = KeyModifier::Control;
    const struct {
        QString key;
        KeyModifiers mask;
        QKeyCombination pressed;
        QString unshifted;
        bool matches;
    } cases[] = {
        {"q", Cmd, Qt::CTRL | Qt::Key_Q, "", true},
        {"q", Cmd, Qt::CTRL | Qt::SHIFT | Qt::Key_Q, "", false},
        {"q", Cmd, Qt::ALT | Qt::Key_Q, "", false},
        {"q", {}, QKeyCombination(Qt::Key_Q), "", true},
        {",", Cmd, Qt::CTRL | Qt::Key_Comma, "", true},
        {"K", Cmd, Qt::CTRL | Qt::SHIFT | Qt::Key_K, "", true},
        {"k", Cmd | Opt, Qt::CTRL | Qt::ALT | Qt::Key_K, "k", true},
        {"1", Cmd | Shift, Qt::CTRL | Qt::SHIFT | Qt::Key_Exclam, "1", true},
        {"1", Cmd | Shift, Qt::CTRL | Qt::SHIFT | Qt::Key_Exclam, "", false},
        {"1", Cmd, Qt::CTRL | Qt::SHIFT | Qt::Key_Exclam, "1", false},
        {"1", Cmd, QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_1), "1", true},
        {"d", Ctl, Qt::META | Qt::Key_D, "d", true},
        {QString(QChar(0xF708)), {}, QKeyCombination(Qt::Key_F5), "", true},
        {QString(QChar(0xF708)), {}, QKeyCombination(Qt::Key_F6), "", false},
        {"\r", Cmd, QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Enter), "",
         true},
        {"\t", Opt | Shift, Qt::ALT | Qt::SHIFT | Qt::Key_Backtab, "", true},
        // A key that types no character is named only by itself.
        {" ", Opt, Qt::ALT | Qt::Key_Space, "", true},
        {"\r", Cmd, Qt::CTRL | Qt::Key_M, "\r", false},
        {"", Cmd, Qt::CTRL | Qt::Key_Q, "", false},
    };
    // Worked cases: "1" with Command and Shift matches Ctrl+Shift+! only when the unmodified text
    // is "1". With the mask Command alone, the extra Shift fails the match. The keypad modifier is
    // ignored, and an empty key never matches.
    for (const auto &c : cases)
        EXPECT_EQ(KeyEquivalents::matches(c.key, c.mask, c.pressed, c.unshifted), c.matches)
            << c.key.toStdString() << " " << QKeySequence(c.pressed).toString().toStdString();
}

namespace {

// A root menu with a row that opens three levels of submenus, each row wide
// enough that two menus side by side take a good part of the screen.
struct Cascade {
    // levels starts with the root and gains one Menu per submenu. rows holds the three rows that
    // open them, so Cascade ends with 4 levels and 3 rows.
    std::shared_ptr<RecordingMenu> root = std::make_shared<RecordingMenu>();
    std::vector<MenuPtr> levels{root};
    std::vector<MenuItemPtr> rows;

    // Each level above the last gets an "above" row followed by a width-character row that opens
    // the next level. The last level has a single wide row.
    explicit Cascade(int width)
    {
        for (int level = 1; level < 4; ++level) {
            auto menu = std::make_shared<Menu>("level");
            auto row = MenuItem::make(QString(width, QChar('n')));
            row->setSubmenu(menu);
            levels.back()->setItems({MenuItem::make("above"), row});
            levels.push_back(menu);
            rows.push_back(row);
        }
        levels.back()->setItems({MenuItem::make(QString(width, QChar('n')))});
    }

    // Opens each submenu as the keyboard does, from its highlighted row.
    std::vector<QMenu *> open(MenuRenderer &renderer, const QPoint &at)
    {
        // Shows the root, then on each level waits until it is visible, highlights the row and
        // sends Right to open the next level. It returns an empty vector if any level fails to
        // show, so callers' size checks fail.
        std::vector<QMenu *> menus{renderer.menuFor(root)};
        menus[0]->popup(at);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!test::waitUntil([&] { return menus[i]->isVisible(); }))
                return {};
            menus[i]->setActiveAction(renderer.actionFor(rows[i]));
            QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
            QApplication::sendEvent(menus[i], &right);
            menus.push_back(renderer.existingMenu(levels[i + 1].get()));
        }
        return test::waitUntil([&] { return menus.back()->isVisible(); }) ? menus
                                                                          : std::vector<QMenu *>();
    }
};

} // namespace

// Near either edge of the screen, each submenu opens beside the menu it
// comes from, on the side its parent went while there is room, else on the
// other; flush against its parent and level with its row, never over it.
TEST(MenuRendererTest, SubmenusCascadeBesideTheirParentsOnEveryLevel)
{
    // leftward[i] says whether level i+1 should open to the left of its parent.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char *name;
        int width;
        QPoint at;
        std::vector<bool> leftward;
    } cases[] = {
        {"at the right edge", 12, area.topRight() + QPoint(-60, 10), {true, true, true}},
        {"at the left edge", 12, area.topLeft() + QPoint(0, 10), {false, false, false}},
        // Two menus side by side fill the screen: the second level has no
        // room on the right and goes left, the third no room on the left.
        {"wide, at the left edge", 40, area.topLeft() + QPoint(0, 10), {false, true, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Cascade cascade(c.width);
        MenuRenderer renderer;
        const std::vector<QMenu *> menus = cascade.open(renderer, c.at);
        ASSERT_EQ(menus.size(), 4u);
        // With width 40, two menus fit side by side but three do not; this guards the case's
        // premise on the current screen.
        if (c.width == 40)
            ASSERT_TRUE(3 * menus[0]->width() > area.width() &&
                        2 * menus[0]->width() <= area.width())
                << "the screen leaves room for other than two levels";
        for (size_t level = 1; level < menus.size(); ++level) {
            SCOPED_TRACE(level);
            const QRect parent = menus[level - 1]->geometry(), frame = menus[level]->geometry();
            EXPECT_TRUE(area.contains(frame));
            // Only the frames' shared border lies over the parent.
            const int overlap = -menus[level]->style()->pixelMetric(QStyle::PM_SubMenuOverlap);
            EXPECT_EQ(c.leftward[level - 1] ? frame.right() + 1 - overlap : frame.left() + overlap,
                      c.leftward[level - 1] ? parent.left() : parent.right() + 1);
            QMenu *parentMenu = menus[level - 1];
            const QRect row =
                parentMenu->actionGeometry(renderer.actionFor(cascade.rows[level - 1]));
            // The submenu's first row lines up in global y with the parent row that opened it.
            EXPECT_EQ(
                menus[level]
                    ->mapToGlobal(
                        menus[level]->actionGeometry(menus[level]->actions().front()).topLeft())
                    .y(),
                parentMenu->mapToGlobal(row.topLeft()).y());
        }
        // A submenu on the left that narrows while open keeps its edge
        // against its parent.
        if (c.leftward.front()) {
            // A 30-character row widens the open level-1 submenu. The test waits for its action,
            // records the width, then hides the row and waits for the menu to narrow.
            const MenuItemPtr wide = MenuItem::make(QString(30, QChar('w')));
            cascade.levels[1]->setItems(
                {cascade.levels[1]->items().front(), cascade.rows[1], wide});
            ASSERT_TRUE(test::waitUntil([&] { return renderer.actionFor(wide) != nullptr; }));
            const int wider = menus[1]->width();
            wide->setHidden(true);
            ASSERT_TRUE(test::waitUntil([&] { return menus[1]->width() < wider; }));
            const int overlap = -menus[1]->style()->pixelMetric(QStyle::PM_SubMenuOverlap);
            // After narrowing, the left-opened submenu's right edge, less the overlap, still meets
            // its parent's left edge.
            EXPECT_EQ(menus[1]->geometry().right() + 1 - overlap, menus[0]->geometry().left());
        }
        menus[0]->hide();
    }
}

// The open menus answer the key equivalents they show, those of the menus a
// submenu comes from included: the row's action runs and the menus close.
// Keys the menu moves and finds rows with stay its own, and a key equivalent
// of a disabled row is taken without acting.
TEST(MenuRendererTest, AnOpenMenuActsOnTheKeyEquivalentsItShows)
{
    // These rows are appended to the root after Cascade's own two rows, all targeting the root so
    // that senders records them.
    struct Row {
        const char *title;
        QString key;
        KeyModifiers mask;
        bool enabled = true, hidden = false;
    };
    const Row rootRows[] = {
        {"Settings…", ",", KeyModifier::Command},
        {"Quick Repeat", "k", KeyModifier::Command | KeyModifier::Option},
        {"Trash", "", {}},
        {"Disabled", "d", KeyModifier::Command, false},
        {"Hidden", "h", KeyModifier::Command, true, true},
        {"Plain", "z", {}},
        {"Cancel", QString(QChar(0x1B)), {}},
        {"Function", QString(QChar(0xF708)), {}},
        {"Quit", "q", KeyModifier::Command},
    };
    // level is the menu that receives the press, acts is the title expected to run (empty for
    // none), and closes is whether the root must end up hidden.
    const struct {
        QKeyCombination pressed;
        int level;
        const char *acts;
        bool closes;
    } cases[] = {
        {Qt::CTRL | Qt::Key_Q, 0, "Quit", true},
        {Qt::CTRL | Qt::Key_Q, 3, "Quit", true},
        {Qt::CTRL | Qt::Key_Comma, 2, "Settings…", true},
        {Qt::CTRL | Qt::ALT | Qt::Key_K, 1, "Quick Repeat", true},
        {QKeyCombination(Qt::Key_F5), 3, "Function", true},
        {Qt::CTRL | Qt::Key_E, 3, "Deep", true},
        {Qt::CTRL | Qt::Key_D, 0, "", false},
        {Qt::CTRL | Qt::Key_H, 0, "", false},
        {Qt::CTRL | Qt::Key_X, 3, "", false},
        {QKeyCombination(Qt::Key_Z), 0, "", false},
        {QKeyCombination(Qt::Key_Escape), 0, "", true},
    };
    // Worked cases: Ctrl+Q at level 3 runs the root's Quit, and Ctrl+E there runs Deep. Ctrl+D
    // reaches a disabled row and leaves the menu open without acting. A plain Z stays the menu's
    // own search, and Escape closes the menu without acting.
    for (const auto &c : cases) {
        SCOPED_TRACE(QKeySequence(c.pressed).toString().toStdString() + " at level " +
                     std::to_string(c.level));
        Cascade cascade(12);
        std::vector<MenuItemPtr> items = cascade.root->items();
        for (const Row &row : rootRows) {
            auto item = MenuItem::make(row.title, "pick:", row.key);
            item->setKeyEquivalentModifierMask(row.mask);
            item->setEnabled(row.enabled);
            item->setHidden(row.hidden);
            item->setTarget(cascade.root);
            items.push_back(item);
        }
        cascade.root->setItems(items);
        auto deep = MenuItem::make("Deep", "pick:", "e");
        deep->setKeyEquivalentModifierMask(KeyModifier::Command);
        deep->setTarget(cascade.root);
        cascade.levels[3]->setItems({deep});
        MenuRenderer renderer;
        const std::vector<QMenu *> menus =
            cascade.open(renderer, QGuiApplication::primaryScreen()->availableGeometry().topLeft());
        ASSERT_EQ(menus.size(), 4u);
        // Hides the levels deeper than c.level, so the press goes to the deepest menu still open.
        for (int level = 3; level > c.level; --level)
            menus[level]->hide();

        // What a keyboard types with the key, as the menu's own search reads it.
        const Qt::KeyboardModifiers modifiers = c.pressed.keyboardModifiers();
        // The event's text is empty when any modifier is held or the key code is above 0x7e;
        // otherwise it is the lower-cased character. Qt::Key_Z gives "z", while Ctrl+Q and F5 give
        // "".
        const QString text = modifiers || c.pressed.key() > 0x7e
                                 ? QString()
                                 : QString(QChar(c.pressed.key())).toLower();
        QKeyEvent press(QEvent::KeyPress, c.pressed.key(), modifiers, text);
        QApplication::sendEvent(menus[c.level], &press);
        // Runs the event loop briefly, so that a press which should act nothing has had its chance
        // to act.
        test::pumpFor(20ms);
        if (*c.acts) {
            ASSERT_TRUE(test::waitUntil([&] { return cascade.root->senders.size() == 1; }));
            // Senders are rows; the cast recovers the MenuItem to read its title.
            const auto item = std::dynamic_pointer_cast<MenuItem>(cascade.root->senders.front());
            ASSERT_TRUE(item);
            EXPECT_EQ(item->title(), c.acts);
        } else {
            EXPECT_TRUE(cascade.root->senders.empty());
        }
        EXPECT_EQ(!menus[0]->isVisible(), c.closes);
        menus[0]->hide();
    }
}

// A hot key reads alike, in the desktop's words, beside its status-menu row
// and in the Settings recorder.
TEST(MenuRendererTest, AHotKeyReadsInSettingsAsBesideItsMenuRow)
{
    const test::ScopedDefaults defaults;
    const struct {
        Shortcut shortcut;
        QString text;
    } cases[] = {
        {Shortcut(40, Shortcut::Command | Shortcut::Option), "Ctrl+Alt+K"},
        {Shortcut(18, Shortcut::Command | Shortcut::Shift), "Ctrl+Shift+1"},
        {Shortcut(96, Shortcut::Control | Shortcut::Shift), "Meta+Shift+F5"},
        {Shortcut(36, Shortcut::Command), "Ctrl+Return"},
        {Shortcut(49, Shortcut::Option), "Alt+Space"},
        {Shortcut(123, Shortcut::Command | Shortcut::Control), "Meta+Ctrl+Left"},
        {Shortcut(43, Shortcut::Command), "Ctrl+,"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The archived shortcut is stored before the row is built, since applyHotKeyEquivalent
        // takes its key equivalent from that entry.
        UserDefaults::standard()->set("GlobalRedo", c.shortcut.archived());
        auto menu = std::make_shared<RecordingMenu>();
        auto row = item("Quick Repeat");
        StatusMenuItems::applyHotKeyEquivalent(*row, "GlobalRedo");
        menu->setItems({row});
        MenuRenderer renderer;
        QMenu *qmenu = renderer.menuFor(menu);
        open(qmenu);
        ASSERT_TRUE(renderer.actionFor(row));
        // NativeText gives the desktop's own wording, which is what the expected strings spell.
        EXPECT_EQ(renderer.actionFor(row)->shortcut().toString(QKeySequence::NativeText), c.text);
        qmenu->hide();

        // The recorder shows the same shortcut; its last title must read the same as the menu row.
        ShortcutViewModel recorder;
        recorder.value = c.shortcut;
        EXPECT_EQ(recorder.titles().back().text, c.text);
    }
}
